// Feeds arbitrary bytes, decoded as JSON, to the project reader. The reader may refuse a
// newer schema or a legacy document it cannot convert; anything else escaping it, a
// crash, or a project that does not survive its own round trip is a finding.
//
//   build-fuzz/fuzz/fuzz_editor_project_state_fuzz -max_total_time=300 corpus/ \
//       quorvane_engine/tests/fixtures/editor_project

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quorvane_engine/models/editor_project_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvane::EditorProjectState;
    using quorvane::Json;
    const Json document = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        return 0;
    }
    const auto duration = quorvane::seconds(10);
    try {
        const EditorProjectState project = EditorProjectState::fromJson(document, duration);
        const Json written = project.toJson();
        (void)written.dump();
        const EditorProjectState again = EditorProjectState::fromJson(written, duration);
        if (!(again.toJson() == written)) {
            std::abort();
        }
    } catch (const quorvane::FormatException&) {
    } catch (const quorvane::MigrationTypeError&) {
    }
    return 0;
}
