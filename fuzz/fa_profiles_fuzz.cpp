// Allocation-profile XML as the broker sends it, through the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "alloc/fa_profiles.h"
#include "fuzz_session.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    FAProfile* profiles = nullptr;
    int32_t count = 0;
    // A document read whole is also split into its profiles, as a replacement writes them back.
    if (parseXML(xml.c_str(), &profiles, &count) == 0) {
        for (const std::string& element : profileElements(xml)) {
            if (element.compare(0, 18, "<AllocationProfile") != 0) __builtin_trap();
        }
    }
    freeProfiles(&profiles, &count);
    fuzzing::dropOutput();
    return 0;
}
