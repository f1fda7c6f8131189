// Calls every kernel, registry, user and shell function that src/ uses, one printed line per
// call with the results and last errors the system depends on. Built for the stand-in and, with
// MinGW-w64, for Windows: the two outputs must agree but for the differences listed in
// win32_differences.txt.
#include <cstdlib>

#include "conformance_cases.h"
#include "platform/win32.h"

namespace {

// Windows keeps the registry between runs; the stand-in's runs each get a fresh hive.
void ForgetEarlierRuns() {
#if defined(_WIN32)
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\VeltoConformance");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return conformance::RunChild(argc, argv);
    ForgetEarlierRuns();
    conformance::RunKernelCases();
    conformance::RunRegistryCases();
    conformance::RunUserCases();
    return 0;
}
