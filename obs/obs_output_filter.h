// The filter "Velto output": publishes the source or scene it is applied to as a sender.
#pragma once

void RegisterOutputFilter();
