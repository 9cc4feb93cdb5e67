#include "reports/PropertyNodes.h"

#include "foundation/XmlIni.h"
#include "foundation/XmlTree.h"
#include "options/CustomProperties.h"

using foundation::TxmlNode;

namespace reports {

// The settings store refuses values on its root and checks bookmarks against
// it, so the set works on a key below a scratch root and the result moves
// across.
void SavePublishedToNode(options::TCustomProperties &Set, TxmlNode *Node)
{
    if (!Node)
        return;
    TxmlNode scratch;
    TxmlNode *key = scratch.Add();
    auto ini = foundation::TXMLIni::CreateOnNode(&scratch);
    ini->SetKeyNode(foundation::TXMLNodeWrap::Make(key));
    Set.options::TCustomProperties::SaveToIni(*ini);
    ini.reset();
    if (const foundation::TStrAttrHash *attrs = key->Attributes()) {
        for (int i = 0; i < attrs->Count(); ++i)
            Node->AttrList().Put(attrs->Item(i).Name, attrs->Item(i).Value);
    }
    while (key->Count() > 0) {
        TxmlNode *child = key->GetNodes(0);
        while (TxmlNode *old = Node->FindNode(child->Name()))
            Node->Delete(old);
        Node->Add(child);
    }
}

void LoadPublishedFromNode(options::TCustomProperties &Set, TxmlNode *Node)
{
    if (!Node)
        return;
    TxmlNode scratch;
    TxmlNode *key = scratch.Add();
    key->Assign(Node);
    auto ini = foundation::TXMLIni::CreateOnNode(&scratch);
    ini->SetKeyNode(foundation::TXMLNodeWrap::Make(key));
    Set.options::TCustomProperties::LoadFromIni(*ini);
}

} // namespace reports
