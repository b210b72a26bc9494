#include "app/ctlk470_app.h"

// Settings loading and saving arrive with the resource store; until then the records keep
// their defaults and nothing is written.
std::string CCtlK470App::GetSettingsFolder(bool) { return m_exeFolder; }
bool CCtlK470App::IsUsableFolder(const std::string&) { return false; }
bool CCtlK470App::FileExists(const std::string&) { return false; }
void CCtlK470App::LoadSettings() {}
void CCtlK470App::SaveSettings() {}
