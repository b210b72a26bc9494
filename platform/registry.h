// An in-memory registry: a tree of keys holding string values. String values count their
// terminating NUL in their data, as the desktop registry stores them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::registry {

struct Value {
  std::string name;
  std::string data;  // the text and its terminating NUL
};

struct Key {
  std::string name;
  std::vector<Value> values;  // in the order they were first set
  std::vector<std::unique_ptr<Key>> subkeys;
  int openCount = 0;
};

using KeyHandle = Key*;

// The top of the tree (always open).
KeyHandle Root();
// Creates the subkey, or opens it when it exists. Returns nullptr for a null parent.
KeyHandle CreateKey(KeyHandle parent, const std::string& name);
// Sets (or replaces) a string value.
bool SetStringValue(KeyHandle key, const std::string& name, const std::string& text);
void CloseKey(KeyHandle key);
// Finds a direct subkey or nullptr.
Key* FindSubkey(KeyHandle parent, const std::string& name);
// Keys open now, the root not counted (tests check that every key was closed).
int OpenKeyCount();
// Removes every key (tests).
void Clear();

}  // namespace platform::registry
