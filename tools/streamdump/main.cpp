// korvala-streamdump FILE: one line per record of a model stream, then totals.
#include <cstdint>
#include <iostream>
#include <string>

#include "model/stream_reader.h"

namespace {

using HVGeometryMessages::Msg;

// Counts records by message type and prints one line per record; the errors total printed by main
// comes from result.malformed, not from this counter.
struct Dumper : korvala::model::RecordHandler {
    std::uint64_t model = 0, nodes = 0, parts = 0, components = 0, features = 0, textures = 0,
                  progress = 0, errors = 0;

    // Each line starts with the generated enum name of the type and the record length the reader
    // passed in.
    void onRecord(const Msg& msg, std::uint32_t length) override {
        std::cout << Msg::MsgType_Name(msg.msg_type_id()) << " len=" << length;
        // Repeated fields are printed as element counts, and a texture's image as its byte size,
        // so a line stays short.
        switch (msg.msg_type_id()) {
            case Msg::MODEL:
                ++model;
                std::cout << " id=" << msg.model().id() << " name=" << msg.model().name()
                          << " unit=" << msg.model().scale_unit()
                          << " ratio=" << msg.model().scale_ratio();
                break;
            case Msg::NODE:
                ++nodes;
                std::cout << " id=" << msg.node().id() << " name=" << msg.node().name()
                          << " parent=" << msg.node().parent_id();
                break;
            case Msg::PART: {
                ++parts;
                const auto& p = msg.part();
                std::cout << " id=" << p.id() << " name=" << p.name()
                          << " vertices=" << p.vertices_size() << " indices=" << p.indices_size()
                          << " normals=" << p.normals_size()
                          << " features=" << p.feature_index_list_size()
                          << " feature_materials=" << p.feature_materials_size();
                break;
            }
            case Msg::FEATURE:
                ++features;
                std::cout << " id=" << msg.feature().id() << " part=" << msg.feature().part_id()
                          << " vertices=" << msg.feature().vertices_size()
                          << " indices=" << msg.feature().indices_size();
                break;
            case Msg::COMPONENT: {
                ++components;
                const auto& c = msg.component();
                std::cout << " id=" << c.id() << " name=" << c.name() << " part=" << c.part_id()
                          << " node=" << c.node_id() << " material=" << c.material_size()
                          << " transformation=" << c.transformation_size();
                break;
            }
            case Msg::TEXTURE:
                ++textures;
                std::cout << " id=" << msg.texture().id() << " name=" << msg.texture().name()
                          << " bytes=" << msg.texture().image_data().size();
                break;
            case Msg::PROGRESS:
                ++progress;
                std::cout << " size=" << msg.progress().size();
                break;
            // A NONE record prints only its type name and length.
            case Msg::NONE:
                break;
        }
        std::cout << "\n";
    }
    // Called for a record the reader could not parse; only its length is known.
    void onMalformed(std::uint32_t length) override {
        ++errors;
        std::cout << "MALFORMED len=" << length << "\n";
    }
};

}  // namespace

// Exits with 2 on bad usage, 1 when the file is unreadable and 0 otherwise, even for an incomplete
// stream.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: korvala-streamdump FILE\n";
        return 2;
    }
    // The reader writes "ERROR\n" for a skipped record; keep it in order with ours.
    std::cout.sync_with_stdio(true);
    Dumper dumper;
    auto result = korvala::model::readModelStreamFile(argv[1], dumper);
    // Only Unreadable is fatal; any other status still prints the totals.
    if (result.status == korvala::model::StreamReadResult::Status::Unreadable) {
        std::cerr << "korvala-streamdump: " << result.message << "\n";
        return 1;
    }
    std::cout << "records=" << result.records << " model=" << dumper.model
              << " nodes=" << dumper.nodes << " parts=" << dumper.parts
              << " components=" << dumper.components << " features=" << dumper.features
              << " textures=" << dumper.textures << " progress=" << dumper.progress
              << " errors=" << result.malformed << "\n";
    // The reason a stream ended early goes to stderr after the totals.
    if (!result.complete())
        std::cerr << "korvala-streamdump: " << result.message << "\n";
    return 0;
}
