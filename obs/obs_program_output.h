// The program output "Velto program output": publishes OBS's program feed as a sender, and the
// tools menu item that switches it on and off and names it.
#pragma once

void RegisterProgramOutput();
// The tools menu item; only inside OBS's own window (the frontend), after every module is loaded.
void AddProgramOutputMenu();
void RemoveProgramOutputMenu();
