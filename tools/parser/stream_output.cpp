/*
 * Serializes a CadModel into protobuf records held in memory, then writes them gzip-framed through
 * StreamWriter. MODEL goes first. Nodes and components follow, merged by their order field, and
 * each part is emitted once, just before its first component; parts no component uses come last.
 * Holding the records lets their summed length be known before the leading PROGRESS record is
 * written. Output goes to a ".part" file, which replaces path only once the writer has finished.
 */
#include "tools/parser/stream_output.h"

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/mkmodel/stream_writer.h"

namespace korvala::parser {

using HVGeometryMessages::Msg;

namespace {

Msg partRecord(const CadPart& part) {
    Msg msg;
    msg.set_msg_type_id(Msg::PART);
    auto* p = msg.mutable_part();
    p->set_id(part.id);
    p->set_name(part.name);
    p->set_is_surface(part.isSurface);
    p->mutable_vertices()->Add(part.vertices.begin(), part.vertices.end());
    p->mutable_indices()->Add(part.indices.begin(), part.indices.end());
    p->mutable_normals()->Add(part.normals.begin(), part.normals.end());
    p->mutable_aabb()->Add(part.box.begin(), part.box.end());
    p->mutable_material()->Add(part.material.begin(), part.material.end());
    p->mutable_feature_materials()->Add(part.featureMaterials.begin(), part.featureMaterials.end());
    p->mutable_feature_index_list()->Add(part.featureCounts.begin(), part.featureCounts.end());
    return msg;
}

Msg componentRecord(const CadComponent& component) {
    Msg msg;
    msg.set_msg_type_id(Msg::COMPONENT);
    auto* c = msg.mutable_component();
    c->set_id(component.id);
    c->set_name(component.name);
    c->set_part_id(component.part);
    c->set_node_id(component.node);
    c->set_material_extension(0);
    c->mutable_material()->Add(component.material.begin(), component.material.end());
    c->mutable_transformation()->Add(component.transformation.begin(),
                                     component.transformation.end());
    return msg;
}

Msg modelRecord(const CadModel& model) {
    Msg msg = tools::modelMsg(model.unitName, model.unitRatio, model.cadSystem);
    msg.mutable_model()->set_name(model.name);
    // Every part's indices are declared 32-bit, whatever their values.
    msg.mutable_model()->set_has_32_bit_indices(true);
    return msg;
}

void append(std::vector<std::string>& records, const Msg& msg) {
    // A record the reader would skip is a bug here, not in the input.
    if (!msg.IsInitialized())
        throw std::logic_error("incomplete " + Msg::MsgType_Name(msg.msg_type_id()) + " record");
    // Records are kept serialized so that their exact lengths can be summed before anything is
    // written.
    records.push_back(msg.SerializeAsString());
}

}  // namespace

StreamOutputStats writeGeometryStream(const CadModel& model, const std::filesystem::path& path,
                                      int level) {
    std::vector<std::string> records;
    append(records, modelRecord(model));
    // With duplicate ids the later part wins. The pointers stay valid because model is const for
    // the whole call.
    std::map<std::int32_t, const CadPart*> parts;
    for (const auto& part : model.parts)
        parts[part.id] = &part;
    std::set<std::int32_t> written;
    // Nodes and components merged by their position in the assembly.
    std::size_t n = 0, c = 0;
    while (n < model.nodes.size() || c < model.components.size()) {
        // Ties go to the node. Once one list runs out, the other drains. Example: node orders 1, 3
        // and component orders 2, 3 give node 1, component 2, node 3, component 3.
        bool nodeNext =
            c == model.components.size() ||
            (n < model.nodes.size() && model.nodes[n].order <= model.components[c].order);
        if (nodeNext) {
            const auto& node = model.nodes[n++];
            append(records, tools::nodeMsg(node.id, node.name, node.parent));
            continue;
        }
        const auto& component = model.components[c++];
        auto part = parts.find(component.part);
        if (part == parts.end())
            throw std::logic_error("component of an unknown part");
        // A component must follow its part.
        if (written.insert(component.part).second)
            append(records, partRecord(*part->second));
        append(records, componentRecord(component));
    }
    // Parts no component refers to still go out, after every node and component.
    for (const auto& part : model.parts)
        if (written.insert(part.id).second)
            append(records, partRecord(part));

    std::uint64_t total = 0;
    for (const auto& r : records)
        total += r.size();
    // The announced total includes the PROGRESS record itself, whose length
    // depends on the total: settle on a fixed point (two rounds at most).
    std::uint64_t announced = total;
    // Example: with records totalling 1000 bytes and a 5-byte PROGRESS record for 1000, the next
    // round announces 1005. If that record is still 5 bytes, 1005 is the fixed point.
    for (;;) {
        std::uint64_t withProgress =
            total + tools::recordLength(tools::progressMsg(static_cast<std::int64_t>(announced)));
        if (withProgress == announced)
            break;
        announced = withProgress;
    }

    std::filesystem::path temporary = path;
    temporary += ".part";
    StreamOutputStats stats;
    try {
        tools::StreamWriter writer(temporary, tools::Framing::Gzip, level);
        writer.add(tools::progressMsg(static_cast<std::int64_t>(announced)));
        for (const auto& r : records)
            writer.addRecord(r);
        writer.finish();
        stats.records = writer.records();
        stats.recordBytes = writer.recordBytes();
        // The rename sits inside the try, so a failed rename also removes the temporary file.
        std::filesystem::rename(temporary, path);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(temporary, ec);
        throw;
    }
    std::error_code ec;
    stats.fileBytes = std::filesystem::file_size(path, ec);
    return stats;
}

}  // namespace korvala::parser
