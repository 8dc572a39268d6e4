// Feeds arbitrary bytes to the project reader exactly as the project store reads a file:
// the limited parse, then the reader. The parse may refuse the text and the reader may
// refuse a newer schema or a legacy document it cannot convert; anything else escaping, a
// crash, or a project that does not survive its own round trip is a finding.
//
// A long run, from the repository's root (one command line):
//   build-fuzz/fuzz/fuzz_editor_project_state_fuzz -max_total_time=300 corpus/
//       quorvane_engine/tests/fixtures/editor_project

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/input_cap.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/json_write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvane::EditorProjectState;
    using quorvane::Json;
    namespace json = quorvane::json;
    Json document;
    try {
        document = json::parseObjectLimited(std::string_view(reinterpret_cast<const char*>(data), size),
                                            json::projectFileLimits, "fuzz");
    } catch (const quorvane::FormatException&) {
        return 0;
    }
    const auto duration = quorvane::seconds(10);
    try {
        const EditorProjectState project = EditorProjectState::fromJson(document, duration);
        const Json written = project.toJson();
        const std::string text = json::dumpText(written);
        const EditorProjectState again =
            EditorProjectState::fromJson(json::parseLimited(text, json::projectFileLimits, "fuzz"), duration);
        if (!(json::dumpText(again.toJson()) == text)) {
            std::abort();
        }
    } catch (const quorvane::FormatException&) {
    } catch (const quorvane::MigrationTypeError&) {
    }
    return 0;
}
