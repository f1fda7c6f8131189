// Controls and observations that tests have over the stand-in. Not part of the Windows API:
// the system itself never includes this header.
#pragma once

#include "platform/testing/d3d.h"
#include "platform/testing/kernel.h"
#include "platform/testing/user.h"
#include "platform/testing/wgl.h"
