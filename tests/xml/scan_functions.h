// The byte searches of xml/detail/scan.h as plain function pointers, so that one test can run
// the build's path (SSE2 where the target has it) and the portable one side by side.
#pragma once

struct ScanFunctions {
  const char* name;
  unsigned (*matchMask)(const char* p, char a, char b, char c);
  const char* (*findAnyOf)(const char* from, const char* end, char a, char b, char c);
  const char* (*findByte)(const char* from, const char* end, char c);
  const char* (*findByteBefore)(const char* from, const char* end, const char* readableEnd, char c);
  const char* (*findSpecial)(const char* from, const char* end);
  const char* (*skipBlanks)(const char* from, const char* end);
  const char* (*skipUsualName)(const char* from, const char* end);
};

// The searches compiled as the build compiles the parser, and compiled without SSE2.
ScanFunctions BuiltScan();
ScanFunctions PortableScan();
