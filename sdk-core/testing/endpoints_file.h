// An endpoints file for the program's --sdk-endpoints switch, for tests and benchmarks that
// point a real `brivel` at loopback services: installations and crash-reporting settings go to
// `servicesURL`, each upload target's events to `uploadsURL`.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

inline void writeEndpointsFile(const std::filesystem::path& path, const std::string& servicesURL,
                               const std::string& uploadsURL, std::initializer_list<int> uploadTargets) {
  std::ofstream file(path);
  file << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
       << "<key>InstallationsBaseURL</key><string>" << servicesURL << "</string>"
       << "<key>CrashReportingSettingsBaseURL</key><string>" << servicesURL << "</string>"
       << "<key>UploadBaseURLs</key><dict>";
  for (int target : uploadTargets) file << "<key>" << target << "</key><string>" << uploadsURL << "</string>";
  file << "</dict></dict></plist>";
}
