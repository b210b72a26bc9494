// The 32 channel records in the settings stores.
//
// XML store: the resource element "Conds" carries "Count" and one child "c" per record that
// differs from the default record, in channel order, with the attributes
//   id Scale Offset Units Gain Offs Mode Source LFilt HFilt LFSet HFSet [Feat0..Feat7]
// (integers in decimal, reals as "%.16g", Feat<t> only when non-zero). Size, OnChan, MenuFlag
// and Reserved are not stored.
//
// Legacy binary store: resource 'COND' number 0; data version 1 holds 56-byte entries, data
// version 2 the 160-byte records themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cond/condchan.h"

class CResFile;
class XmlElement;

namespace settings {

constexpr int kSettingsOk = 0;
constexpr int kNoCondsElement = -3;    // the store has no "Conds" resource
constexpr int kNoMemory = -5;          // no memory for the legacy import's buffer
constexpr int kCannotAddChannel = -8;  // a "c" element could not be added
constexpr int kNoCondResource = -13;   // no 'COND' resource, or a data version other than 1, 2

constexpr int32_t kLegacyEntrySize = 56;
constexpr int32_t kRecordSize = 160;

// Writes a "c" element for every record that differs from the default record for fullScale
// (beyond channel 31 also from the default with Source 2), then "Count". Returns 0, or -8
// when a "c" element cannot be added ("Count" then tells how many were written).
int WriteCondsXml(XmlElement* element, double fullScale, const CONDCHAN* records, int count);

// A stored value that was not read as written: the channel, the field's name as the file names
// it ("Gain", "id"), the stored text, what kind of fault it is, and (kDoesNotFit and
// kDecimalComma) the value it is read as, as "%g" writes it.
struct BadValue {
  enum class Kind {
    kNotFinite,     // a real that is no finite number as a float: the field keeps its default
    kDoesNotFit,    // not wholly a number that fits the field: read as the reading rules read it
    kDecimalComma,  // a real written with a decimal comma ("0,25"): read as the number it meant
    kControlUnits,  // units holding a control character: the field keeps its default
    kNotUtf8Units,  // units that are not UTF-8 text: the field keeps its default
  };
  int channel;
  std::string field;
  std::string text;
  Kind kind = Kind::kNotFinite;
  std::string readAs;
};

// Resets every record to the default for fullScale, then reads every "c" child with an id in
// 0..count-1 (a later duplicate wins in full). Missing attributes take their defaults (Units
// "Volts", Source 2, Scale 5/32768); so do real values that are not finite numbers as a float
// and units that hold a control character or are not UTF-8 text (bytes of an 8-bit encoding
// the file does not declare). Units longer than a record holds are cut at the end
// of the last whole UTF-8 character that fits.
// The numbers are read by the element's value rules (an integer cut to 16 bits, a real as its
// longest leading number), except a real that a run under a locale with a decimal comma wrote
// ("0,25", "-1,5e-05"), which is read as the number it meant. Every stored text the reading
// does not take as written is listed in badValues when given, once, in document order (of a
// channel written twice, only what the element taken holds). Returns 0.
int ReadCondsXml(XmlElement* element, double fullScale, CONDCHAN* records, int count,
                 std::vector<BadValue>* badValues = nullptr);

// Imports the 'COND' resource of an opened binary store. Returns 0, -13, -5, or the store's
// code from reading (-12 when the stored length does not fit, -9 for a file error). Units are
// cut as ReadCondsXml cuts them; real values that are not finite take the default record's
// value and are listed in badValues when given (their text as "%g" gives it).
int ReadCondsLegacy(CResFile& file, double fullScale, CONDCHAN* records, int count,
                    std::vector<BadValue>* badValues = nullptr);

}  // namespace settings
