// The framework's entry point: it constructs nothing itself; the global application object
// already exists when main() runs.
#include "platform/app_base.h"

int main(int argc, char** argv) { return platform::RunApplication(argc, argv); }
