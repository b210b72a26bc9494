// The XML document library: include this to build, search, change, load, save and destroy
// XML trees.
//
//   XmlDocument doc("settings.xml", kLoadFile);      // load (status in doc.GetStatus())
//   XmlElement* conds = doc.GetRoot()->FindChild("Conds");
//   conds->WriteInt("Count", 3);                      // values live in attributes
//   doc.Save(nullptr, true, kFileStream);             // back to the file it came from
//
// Threads. A document keeps all its state in itself; the memory its nodes come from is shared
// by every thread and safe to use from any of them. So:
// - Separate documents (and elements outside any document) may be used by separate threads at
//   the same time, one thread per document.
// - A document, or an element handed out of its tree, may move to another thread and go on
//   there (be changed, saved, destroyed, added to a tree of that thread), when the handover
//   synchronises the two threads (a mutex, a thread's start or join, a queue).
// - One document must not be used by two threads at the same time, except that several
//   threads may call const member functions of the same tree while no thread changes it.
//   Writing a tree (Save, Export, the exchange functions) is not a read: it brings
//   swapped-out children back.
// - Trees linked by a borrowed child (AddBorrowedChild) count as one document.
// - The clipboard and registry exchange (xml/exchange.h) work on process-wide slots, and swap
//   files are named in the current folder: one thread at a time for those.
#pragma once

#include "xml/base64.h"
#include "xml/document.h"
#include "xml/element.h"
#include "xml/entities.h"
#include "xml/exchange.h"
#include "xml/nodes.h"
#include "xml/parser.h"
#include "xml/writer.h"
