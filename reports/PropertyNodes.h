#pragma once
// A property set's published properties written into, or read from, one XML
// element, in the form a settings section holds them: values as attributes,
// child sets and nested objects as child elements named after their
// property. The report sets keep their own extra elements beside these.
//
// Threading: as the set (its owner's thread).
namespace options {
class TCustomProperties;
}
namespace foundation {
class TxmlNode;
}

namespace reports {

// Replaces Node's attributes of the same names and its child elements of the
// same names; everything else in Node stays.
void SavePublishedToNode(options::TCustomProperties &Set, foundation::TxmlNode *Node);
// Values missing from Node keep the set's current ones.
void LoadPublishedFromNode(options::TCustomProperties &Set, foundation::TxmlNode *Node);

} // namespace reports
