// The XML document library: include this to build, search, change, load, save and destroy
// XML trees.
//
//   XmlDocument doc("settings.xml", kLoadFile);      // load (status in doc.GetStatus())
//   XmlElement* conds = doc.GetRoot()->FindChild("Conds");
//   conds->WriteInt("Count", 3);                      // values live in attributes
//   doc.Save(nullptr, true, kFileStream);             // back to the file it came from
#pragma once

#include "xml/base64.h"
#include "xml/document.h"
#include "xml/element.h"
#include "xml/entities.h"
#include "xml/exchange.h"
#include "xml/nodes.h"
#include "xml/parser.h"
#include "xml/query.h"
#include "xml/writer.h"
