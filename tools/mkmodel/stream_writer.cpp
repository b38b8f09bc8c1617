/*
 * Writes a model stream as a compressed file and builds the Msg records that go into it.
 * StreamWriter appends each record, a varint32 length followed by the serialized message, to a
 * buffer that is handed to zlib once it holds 1 MiB. finish deflates the rest, ends the compressed
 * stream and closes the file; the file is complete only after it. writeGridModel uses the message
 * builders to lay out a synthetic assembly, measuring every record first so that a leading
 * PROGRESS record can announce the total.
 */
#include "tools/mkmodel/stream_writer.h"

#include <zlib.h>

#include <cmath>
#include <stdexcept>

#include <google/protobuf/io/coded_stream.h>

namespace korvala::tools {

using HVGeometryMessages::Msg;

// Keeps z_stream out of the header. Zero initialization leaves zalloc, zfree and opaque null, so
// zlib uses its default allocator.
struct StreamWriter::Zlib {
    z_stream stream{};
};

// The file is opened before zlib is set up and closed again if deflateInit2 fails, so a throwing
// constructor leaves nothing open.
StreamWriter::StreamWriter(const std::filesystem::path& path, Framing framing, int level)
    : z_(std::make_unique<Zlib>()) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        throw std::runtime_error("cannot create " + path.string());
    // Window bits 15 give a zlib header and an Adler-32 trailer; adding 16 makes zlib write a gzip
    // header and a CRC-32 trailer instead.
    int bits = framing == Framing::Gzip ? 15 + 16 : 15;
    if (deflateInit2(&z_->stream, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::fclose(file_);
        throw std::runtime_error("deflateInit2 failed");
    }
}

// After finish, file_ is null and this does nothing. Without finish, zlib is freed and the file
// closed, and neither the buffered bytes nor the stream's end are written.
StreamWriter::~StreamWriter() {
    if (file_) {
        deflateEnd(&z_->stream);
        std::fclose(file_);
    }
}

void StreamWriter::deflateBytes(const void* data, std::size_t size, bool finish) {
    auto& zs = z_->stream;
    zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    zs.avail_in = static_cast<uInt>(size);
    unsigned char out[1 << 16];
    int rc;
    // Loops while deflate fills the whole 64 KiB block, since more output may be pending. When
    // finishing, it also loops until Z_STREAM_END, which comes only once the trailer is out.
    do {
        zs.next_out = out;
        zs.avail_out = sizeof out;
        rc = deflate(&zs, finish ? Z_FINISH : Z_NO_FLUSH);
        std::size_t n = sizeof out - zs.avail_out;
        if (n && std::fwrite(out, 1, n, file_) != n)
            throw std::runtime_error("write failed");
    } while (zs.avail_out == 0 || (finish && rc != Z_STREAM_END));
}

// Batches small writes: deflate runs only once 1 MiB (1 << 20) has gathered. A single large record
// can push one call past that size.
void StreamWriter::addBytes(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= (1 << 20)) {
        deflateBytes(buffer_.data(), buffer_.size(), false);
        buffer_.clear();
    }
}

// A 300-byte message gets the two-byte prefix 0xAC 0x02; five bytes is the most a 32-bit varint
// needs. recordBytes_ counts message bytes only, not prefixes.
void StreamWriter::addRecord(std::string_view bytes) {
    std::uint8_t prefix[5];
    std::uint8_t* end = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(
        static_cast<std::uint32_t>(bytes.size()), prefix);
    addBytes(std::string_view(reinterpret_cast<const char*>(prefix),
                              static_cast<std::size_t>(end - prefix)));
    addBytes(bytes);
    recordBytes_ += bytes.size();
    ++records_;
}

// The partial serializer skips the required-field check, so deliberately incomplete messages still
// serialize.
void StreamWriter::add(const Msg& msg) {
    addRecord(msg.SerializePartialAsString());
}

void StreamWriter::finish() {
    if (!file_)
        return;
    deflateBytes(buffer_.data(), buffer_.size(), true);
    buffer_.clear();
    deflateEnd(&z_->stream);
    if (std::fclose(file_) != 0) {
        file_ = nullptr;
        throw std::runtime_error("close failed");
    }
    file_ = nullptr;
}

std::uint32_t recordLength(const Msg& msg) {
    return static_cast<std::uint32_t>(msg.ByteSizeLong());
}

// The id and name are always 1 and "model". An empty cadSystem leaves the field unset rather than
// set to an empty string.
Msg modelMsg(const std::string& unit, double ratio, const std::string& cadSystem) {
    Msg msg;
    msg.set_msg_type_id(Msg::MODEL);
    auto* m = msg.mutable_model();
    m->set_id(1);
    m->set_name("model");
    m->set_scale_unit(unit);
    m->set_scale_ratio(ratio);
    if (!cadSystem.empty())
        m->set_cad_system_name(cadSystem);
    return msg;
}

Msg nodeMsg(std::int32_t id, const std::string& name, std::int32_t parent) {
    Msg msg;
    msg.set_msg_type_id(Msg::NODE);
    auto* n = msg.mutable_node();
    n->set_id(id);
    n->set_name(name);
    n->set_parent_id(parent);
    return msg;
}

Msg partMsg(std::int32_t id, const std::vector<float>& vertices,
            const std::vector<std::int32_t>& indices,
            const std::vector<std::int32_t>& featureCounts,
            const std::vector<double>& featureMaterials, const std::vector<float>& normals) {
    Msg msg;
    msg.set_msg_type_id(Msg::PART);
    auto* p = msg.mutable_part();
    p->set_id(id);
    p->set_name("part " + std::to_string(id));
    p->set_is_surface(false);
    p->mutable_vertices()->Add(vertices.begin(), vertices.end());
    p->mutable_indices()->Add(indices.begin(), indices.end());
    // Without normals of its own, unit normals along z: the reader passes
    // them on without looking.
    if (!normals.empty()) {
        p->mutable_normals()->Add(normals.begin(), normals.end());
    } else {
        // One normal per vertex triple: 12 floats (four vertices) give four (0, 0, 1) normals.
        for (std::size_t i = 0; i < vertices.size(); i += 3) {
            p->add_normals(0);
            p->add_normals(0);
            p->add_normals(1);
        }
    }
    p->mutable_feature_index_list()->Add(featureCounts.begin(), featureCounts.end());
    p->mutable_feature_materials()->Add(featureMaterials.begin(), featureMaterials.end());
    return msg;
}

Msg componentMsg(std::int32_t id, const std::string& name, std::int32_t part, std::int32_t node,
                 const std::vector<double>& transformation, const std::vector<double>& material) {
    Msg msg;
    msg.set_msg_type_id(Msg::COMPONENT);
    auto* c = msg.mutable_component();
    c->set_id(id);
    c->set_name(name);
    c->set_part_id(part);
    c->set_node_id(node);
    c->set_material_extension(0);
    c->mutable_material()->Add(material.begin(), material.end());
    c->mutable_transformation()->Add(transformation.begin(), transformation.end());
    return msg;
}

Msg progressMsg(std::int64_t size) {
    Msg msg;
    msg.set_msg_type_id(Msg::PROGRESS);
    msg.mutable_progress()->set_size(size);
    return msg;
}

namespace {

// A flat grid of quads, two triangles each, split into features.
Msg gridPart(std::int32_t id, int triangles, int features) {
    // Triangles round up to whole quads, at least one: 7 triangles give 4 quads, and 0 give 1.
    int quads = std::max(1, (triangles + 1) / 2);
    // Columns are floor(sqrt(quads)) and rows are enough to hold them. 200 triangles give 100
    // quads on a 10 × 10 grid; 3 quads give 1 column and 3 rows.
    int columns = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(quads))));
    int rows = (quads + columns - 1) / columns;
    std::vector<float> vertices;
    // Lays out (columns + 1) × (rows + 1) integer lattice points at z = 0, row by row. When the
    // quads do not fill the last row, its spare vertices stay unreferenced.
    for (int r = 0; r <= rows; ++r) {
        for (int c = 0; c <= columns; ++c) {
            vertices.insert(vertices.end(), {static_cast<float>(c), static_cast<float>(r), 0.0f});
        }
    }
    std::vector<std::int32_t> indices;
    for (int q = 0; q < quads; ++q) {
        int r = q / columns, c = q % columns;
        std::int32_t a = r * (columns + 1) + c, b = a + 1, d = a + columns + 1, e = d + 1;
        // a is the quad's lower-left vertex, b its right neighbour, d the one above a and e the
        // one above b. Both triangles run counter-clockwise seen from +z, matching the default (0,
        // 0, 1) normals.
        indices.insert(indices.end(), {a, b, e, a, e, d});
    }
    std::vector<std::int32_t> counts;
    std::vector<double> featureMaterials;
    if (features > 1) {
        int triangleCount = static_cast<int>(indices.size() / 3);
        int per = triangleCount / features;
        int given = 0;
        for (int f = 0; f < features; ++f) {
            // Each feature takes triangleCount / features triangles and the last takes the
            // remainder, counted in indices. 200 triangles in 3 features give 66, 66 and 68
            // triangles, that is 198, 198 and 204 indices.
            int n = f == features - 1 ? triangleCount - given : per;
            counts.push_back(3 * n);
            given += n;
            featureMaterials.push_back(f);
            // Each feature holds 16 values: its index, then 15 material values. k = 11 falls on
            // the opacity slot of materialFor's layout and stays 1; the rest vary with the
            // feature.
            for (int k = 1; k < 16; ++k)
                featureMaterials.push_back(k == 11 ? 1.0 : 0.1 * (f % 10) + 0.01 * k);
        }
    }
    return partMsg(id, vertices, indices, counts, featureMaterials);
}

}  // namespace

GridStats writeGridModel(const std::filesystem::path& path, const GridModel& model) {
    GridStats stats;
    std::vector<Msg> head;
    head.push_back(modelMsg("mm", 1.0, "Korvala mkmodel"));
    head.push_back(nodeMsg(1, "Assembly", -1));
    Msg part = gridPart(1, model.trianglesPerPart, model.featuresPerPart);
    const std::vector<double> material = {0.2, 0.2, 0.2, 0.6, 0.6, 0.7, 0.3, 0.3,
                                          0.3, 0.5, 1.0, 0,   0,   0,   0};

    auto componentFor = [&](int p, int i) {
        // Row-vector matrix with the translation in elements 12 and 13, so instance i of part p
        // sits at (10p, 10i, 0).
        std::vector<double> t = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        t[12] = 10.0 * p;
        t[13] = 10.0 * i;
        // Ids run on across parts: with 2 instances per part, part 1's first instance is 3.
        int index = p * model.instancesPerPart + i;
        return componentMsg(index + 1, "C" + std::to_string(index + 1), p + 1, 1, t, material);
    };

    // First pass: the total of record lengths for the PROGRESS record.
    std::uint64_t total = 0;
    // Totals only the head, part and component records. The edge-case, feature and texture records
    // that the second pass may add are not measured.
    for (const auto& m : head)
        total += recordLength(m);
    for (int p = 0; p < model.parts; ++p) {
        part.mutable_part()->set_id(p + 1);
        total += recordLength(part) * (model.duplicatePartIds ? 2 : 1);
        for (int i = 0; i < model.instancesPerPart; ++i)
            total += recordLength(componentFor(p, i));
    }

    StreamWriter writer(path, model.framing, model.level);
    if (model.progressRecord) {
        // The announced size includes the PROGRESS record itself. Its length is measured on a
        // probe carrying the total so far and added before the real record is built.
        Msg probe = progressMsg(static_cast<std::int64_t>(total));
        total += recordLength(probe);
        writer.add(progressMsg(static_cast<std::int64_t>(total)));
    }
    for (const auto& m : head)
        writer.add(m);
    stats.nodes = 1;
    if (model.recordWithoutType) {
        Msg bad = nodeMsg(99, "no type", -1);
        bad.clear_msg_type_id();
        writer.add(bad);
    }
    if (model.unknownMessageType) {
        // Field 1 (varint) = 42, which MsgType does not know.
        writer.addRecord(std::string("\x08\x2a", 2));
    }
    for (int p = 0; p < model.parts; ++p) {
        part.mutable_part()->set_id(p + 1);
        writer.add(part);
        if (model.duplicatePartIds)
            writer.add(part);
        ++stats.parts;
        // A FEATURE and a TEXTURE record naming this part follow it. The texture's image_data is
        // four bytes, not a full 1 × 1 image.
        if (model.featureAndTextureRecords) {
            Msg f;
            f.set_msg_type_id(Msg::FEATURE);
            auto* fe = f.mutable_feature();
            fe->set_id(p + 1);
            fe->set_part_id(p + 1);
            fe->set_is_surface(false);
            writer.add(f);
            Msg t;
            t.set_msg_type_id(Msg::TEXTURE);
            auto* te = t.mutable_texture();
            te->set_id(p + 1);
            te->set_name("t");
            te->set_parent_id(p + 1);
            te->set_image_width(1);
            te->set_image_height(1);
            te->set_image_type(HVGeometryMessages::Texture::PNG);
            te->set_image_data(std::string("\x89PNG", 4));
            writer.add(t);
        }
        for (int i = 0; i < model.instancesPerPart; ++i) {
            writer.add(componentFor(p, i));
            ++stats.components;
        }
    }
    writer.finish();
    stats.records = writer.records();
    stats.recordBytes = writer.recordBytes();
    return stats;
}

// A keep beyond the file's size makes resize_file extend the file with zero bytes rather than cut
// it.
void truncateFile(const std::filesystem::path& path, std::uintmax_t keep) {
    std::filesystem::resize_file(path, keep);
}

}  // namespace korvala::tools
