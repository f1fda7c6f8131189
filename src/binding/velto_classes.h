#pragma once

// Each registers one Python class on the module being initialised.
void RegisterVeltoSender();
void RegisterVeltoReceiver();
