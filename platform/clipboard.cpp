#include "platform/clipboard.h"

namespace platform::clipboard {
namespace {
struct Slot {
  bool open = false;
  std::optional<std::string> text;
};
Slot& TheSlot() {
  static Slot slot;
  return slot;
}
}  // namespace

bool Open() {
  if (TheSlot().open) return false;
  TheSlot().open = true;
  return true;
}

bool Empty() {
  if (!TheSlot().open) return false;
  TheSlot().text.reset();
  return true;
}

bool SetText(const std::string& text) {
  if (!TheSlot().open) return false;
  TheSlot().text = text;
  return true;
}

std::optional<std::string> GetText() {
  if (!TheSlot().open) return std::nullopt;
  return TheSlot().text;
}

void Close() { TheSlot().open = false; }

}  // namespace platform::clipboard
