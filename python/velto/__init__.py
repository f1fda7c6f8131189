from velto._native import VeltoError
