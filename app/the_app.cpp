// The one application object of the program; the framework's main() starts it.
#include "app/ctlk470_app.h"

CCtlK470App theApp;
