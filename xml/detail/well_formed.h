// What a save in stored form changes so that its text is well-formed XML whatever the tree
// holds: a tolerant load keeps what it read (a bare '<' or '&' in a value, "--" in a comment,
// a reference to no character, bytes that are no UTF-8), and a caller may store any text. Each
// check answers first whether a text can be written as it stands, sixteen bytes at a time, so
// that the usual text costs the writer one pass and no copy; only a text that needs a change is
// rebuilt, and each change is named by one of the XmlSaveRepair bits (xml/document.h).
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xml_detail {

// The entities a reference may name besides the five predefined ones.
struct EntityNames {
  bool any = false;       // any: the document type names a subset outside the text
  bool external = false;  // the document type names a subset outside the text
  std::vector<std::string> declared;  // general entities the internal subset gives a plain value
  std::vector<std::string> parameters;  // parameter entities the internal subset declares
  bool parameterReferences = false;     // the internal subset refers to one
  bool Allows(std::string_view name) const;
};

// Where a text stands: what it may not hold differs.
enum class TextPlace : uint8_t {
  kValue,        // an attribute value between double quotes
  kContent,      // character data between tags
  kComment,      // the text between "<!--" and "-->"
  kCData,        // the text between "<![CDATA[" and "]]>"
  kInstruction,  // a processing instruction's text after its target, before "?>"
};

// Whether `name` is an XML name (the Name production of XML 1.0, fifth edition).
bool IsXmlName(std::string_view name);

// Whether `text` can stand at `place` as it is. entityNames (may be null): the entities a
// reference may name besides the five predefined ones.
bool IsWritable(std::string_view text, TextPlace place, const EntityNames* entityNames);

// Appends `text` to out as it can stand at `place`: a bare '<', '&' (and in a value '"')
// escaped, a reference to no character or to an entity that cannot be declared written
// escaped, "]]>" in content as "]]&gt;", "--" in a comment broken by a blank (and a blank after
// a last '-'), "]]>" in CDATA split over two sections, "?>" in an instruction broken by a
// blank, a byte or character XML cannot hold as U+FFFD. Adds the kinds of change to repairs.
void AppendWritable(std::string& out, std::string_view text, TextPlace place,
                    const EntityNames* entityNames, uint32_t& repairs);

// Whether a whole "<?target text?>" item can stand as it is (a target that is a name and not
// "xml" in any case, and text that may stand); false for one to write as a comment.
bool IsWritableInstructionTarget(std::string_view item);

// Whether `text` is a document type declaration that can stand before the root as it is:
// "<!DOCTYPE name", an optional SYSTEM or PUBLIC identifier, an optional internal subset of
// well-formed entity, element, attribute-list and notation declarations, comments,
// instructions and references to parameter entities declared before them, and ">". names receives whether it names an
// external subset and the general entities it declares with a plain value (no '<', no
// reference), which a reference may name.
bool IsWritableDocumentType(std::string_view text, EntityNames& names);

// Whether `text` is an XML declaration ("<?xml version=... ?>", a UTF-8 mark before it
// allowed). encodingIsUtf8 tells that it names no encoding or UTF-8; standaloneYes that it says
// standalone="yes".
bool IsXmlDeclaration(std::string_view text, bool& encodingIsUtf8, bool& standaloneYes);

}  // namespace xml_detail
