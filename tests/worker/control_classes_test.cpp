#include "control_classes.h"

#include <gtest/gtest.h>

namespace {

struct classCase {
    const char* name;
    controlType type;
};

TEST(controlClasses, standardAndFrameworkNamesTellTheControl) {
    const classCase cases[] = {
        {"Static", controlType::staticText},
        {"STATIC", controlType::staticText},
        {"Edit", controlType::edit},
        {"RichEdit20W", controlType::richEdit},
        {"RICHEDIT50W", controlType::richEdit},
        {"ListBox", controlType::listBox},
        {"ComboBox", controlType::comboBox},
        {"SysListView32", controlType::listView},
        {"SysTreeView32", controlType::treeView},
        {"SysHeader32", controlType::decoration},
        {"msctls_progress32", controlType::decoration},
        {"Button", controlType::button},
        {"WindowsForms10.STATIC.app.0.2bf8098_r6_ad1", controlType::staticText},
        {"WindowsForms10.EDIT.app.0.2bf8098_r6_ad1", controlType::edit},
        {"WindowsForms10.RichEdit20W.app.0.2bf8098_r6_ad1", controlType::richEdit},
        {"WindowsForms10.LISTBOX.app.0.2bf8098_r6_ad1", controlType::listBox},
        {"WindowsForms10.SysListView32.app.0.2bf8098_r6_ad1", controlType::listView},
        {"WindowsForms10.SysTreeView32.app.0.2bf8098_r6_ad1", controlType::treeView},
        {"WindowsForms10.Window.8.app.0.2bf8098_r6_ad1", controlType::unknown},
        {"WindowsForms10.", controlType::unknown},
        {"TEdit", controlType::edit},
        {"TMemo", controlType::edit},
        {"TRichEdit", controlType::richEdit},
        {"TListView", controlType::listView},
        {"TTreeView", controlType::treeView},
        {"TStaticText", controlType::staticText},
        {"TPanel", controlType::unknown},
        {"ThunderRTextBox", controlType::edit},
        {"ThunderRT6ListBox", controlType::listBox},
        {"ATL:Edit", controlType::edit},
        {"ATL:0040A1B0", controlType::unknown},
        {"Afx:00400000:8:00010003:00000000:00000000", controlType::unknown},
        {"EditX", controlType::unknown},
        {"Edi", controlType::unknown},
        {"", controlType::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(controlTypeOfClass(c.name), c.type) << c.name;
}

TEST(controlClasses, theDialogCodeTellsStaticsButtonsAndEdits) {
    struct codeCase {
        unsigned long code;
        controlType type;
    };
    const codeCase cases[] = {
        {0x0100, controlType::staticText},               // DLGC_STATIC
        {0x2000 | 0x0020, controlType::button},          // DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON
        {0x0040, controlType::button},                   // DLGC_RADIOBUTTON
        {0x0001 | 0x0080 | 0x0008, controlType::edit},   // arrows, chars, set selection
        {0x0001 | 0x0080, controlType::unknown},         // a list's answer
        {0, controlType::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(controlTypeOfDialogCode(c.code), c.type) << c.code;
}

}  // namespace
