// The OBS Studio module velto-obs: the "Velto sender" source, the "Velto output" filter and the
// program output with its tools menu item.
#include <obs-module.h>

#include "obs_output_filter.h"
#include "obs_program_output.h"
#include "obs_sender_source.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("velto-obs", "en-US")

MODULE_EXPORT const char* obs_module_description(void) {
    return "Shows senders of any program on this machine in a scene, and publishes sources, scenes and the "
           "program feed as senders";
}

bool obs_module_load(void) {
    RegisterSenderSource();
    RegisterOutputFilter();
    RegisterProgramOutput();
    return true;
}

// The frontend exists only in OBS's own window; in a program that drives libobs itself the menu
// item is refused with one warning of OBS's.
void obs_module_post_load(void) { AddProgramOutputMenu(); }

void obs_module_unload(void) { RemoveProgramOutputMenu(); }
