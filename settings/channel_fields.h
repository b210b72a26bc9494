// The fields of a channel record as scripts name them (--list --json, --set, --import), and
// the one check that every value a script gives goes through before it enters a record.
//
// The check is the record's own limits: a real field takes a number that is finite as the
// record's float (and a scale is never 0), an integer field a whole number that fits its 16
// bits, the units at most 7 bytes of UTF-8 without NUL or other control characters (C0, DEL,
// C1) and without U+FFFE and U+FFFF, so that the settings file can hold them. A conditioner's
// panel may accept less (a K470 has a fixed list of gains and filters); it never accepts more.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cond/condchan.h"

namespace settings {

// Field numbers in the order --list --json prints them; feat0 to feat7 are Feat[0..7].
enum ChannelField : int {
  kFieldUnits,
  kFieldScale,
  kFieldOffset,
  kFieldGain,
  kFieldOffs,
  kFieldMode,
  kFieldSource,
  kFieldLFilt,
  kFieldHFilt,
  kFieldLFSet,
  kFieldHFSet,
  kFieldFeat0,
  kFieldCount = kFieldFeat0 + 8,
};

enum class FieldKind { kUnits, kReal, kInteger };

// The field's script name ("gain", "feat3") and kind.
const char* FieldName(int field);
FieldKind KindOf(int field);
// The field with that script name, or -1.
int FindField(std::string_view name);

// The most bytes the units hold (the field keeps room for its NUL).
constexpr size_t kMaxUnitsBytes = sizeof(CONDCHAN::Units) - 1;

// Each stores a value into the field of record after checking it. Returns an empty text on
// success, else why the value is refused (the record is then unchanged). A number given to a
// field of the other kind is refused unless an integer goes to a real field.
std::string StoreUnits(CONDCHAN& record, std::string_view units);
std::string StoreReal(CONDCHAN& record, int field, double value);
std::string StoreInteger(CONDCHAN& record, int field, int64_t value);

// Reads text as the field's kind (the whole text as strtod or a base-10 strtol reads it) and
// stores it as above.
std::string StoreFieldText(CONDCHAN& record, int field, const std::string& text);

// True when text holds a character that a settings file cannot hold and a label has no use
// for: a control character (C0, DEL, C1) or one of the noncharacters U+FFFE and U+FFFF.
bool HasCharacterXmlCannotHold(std::string_view text);

// True when text is well-formed UTF-8. Units that are not (bytes of an 8-bit encoding, from a
// file that does not declare it or from the conditioner library) would make the settings file
// no UTF-8 text, and so no XML.
bool IsUtf8Text(std::string_view text);

// The text with every control character written as \xHH (C0, DEL) or \u00HH (C1), and every
// byte that is no part of a UTF-8 character as \xHH, so that a terminal shows it and takes no
// command from it.
std::string PrintableText(std::string_view text);

// Copies one field of from into to.
void CopyField(CONDCHAN& to, const CONDCHAN& from, int field);

}  // namespace settings
