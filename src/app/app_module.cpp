// The entry of the application module (tovrin-app.so), which the executable
// loads for the application mode (main.cpp).
#include "app/startup.h"

extern "C" __attribute__((visibility("default"))) int tovrin_app_run() { return tovrin::run(); }
