#include "platform/registry.h"

namespace platform::registry {
namespace {
Key& TheRoot() {
  static Key root;
  return root;
}
int g_open = 0;
}  // namespace

KeyHandle Root() { return &TheRoot(); }

Key* FindSubkey(KeyHandle parent, const std::string& name) {
  if (!parent) return nullptr;
  for (auto& key : parent->subkeys) {
    if (key->name == name) return key.get();
  }
  return nullptr;
}

KeyHandle CreateKey(KeyHandle parent, const std::string& name) {
  if (!parent) return nullptr;
  Key* key = FindSubkey(parent, name);
  if (!key) {
    parent->subkeys.push_back(std::make_unique<Key>());
    key = parent->subkeys.back().get();
    key->name = name;
  }
  ++key->openCount;
  ++g_open;
  return key;
}

bool SetStringValue(KeyHandle key, const std::string& name, const std::string& text) {
  if (!key) return false;
  std::string data = text;
  data += '\0';
  for (Value& v : key->values) {
    if (v.name == name) {
      v.data = data;
      return true;
    }
  }
  key->values.push_back({name, data});
  return true;
}

void CloseKey(KeyHandle key) {
  if (key && key != Root() && key->openCount > 0) {
    --key->openCount;
    --g_open;
  }
}

int OpenKeyCount() { return g_open; }

void Clear() {
  TheRoot().subkeys.clear();
  TheRoot().values.clear();
  g_open = 0;
}

}  // namespace platform::registry
