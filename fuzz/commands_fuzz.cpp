// Parent lines, cut as the stdin reader cuts them, through the dispatcher into a downloaded
// session. A crash, a sanitizer report or a failed assertion is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_session.h"
#include "shell/dispatch.h"
#include "shell/line_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<helperClient> session = fuzzing::downloadedSession();
    CommandLineSplitter splitter;
    auto dispatch = [&session](const std::string& line) {
        // quit ends the process on purpose.
        if (line.compare(0, 4, "quit") == 0) return;
        std::string copy = line;  // handlers may change their line in place
        dispatchCommand(*session, &copy[0]);
    };
    for (size_t i = 0; i < size; ++i) {
        if (splitter.push(static_cast<char>(data[i])) && !splitter.tooLong()) {
            dispatch(splitter.line());
        }
    }
    if (splitter.finish() && !splitter.tooLong()) dispatch(splitter.line());
    session.reset();
    fuzzing::dropOutput();
    return 0;
}
