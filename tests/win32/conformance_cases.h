// The groups of cases of the conformance program, one per area of the Win32 surface.
#pragma once

namespace conformance {

void RunKernelCases();
void RunRegistryCases();
void RunUserCases();

// The program as the launch cases start it: the arguments say what it does and how it ends.
int RunChild(int argc, char** argv);

}  // namespace conformance
