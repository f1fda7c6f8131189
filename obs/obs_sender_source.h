// The source "Velto sender": shows any sender of this machine in a scene.
#pragma once

#include <obs-module.h>

void RegisterSenderSource();
