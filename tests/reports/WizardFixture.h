/*
 * Prepares, for each test, report properties whose destination lies in a temporary folder and a
 * wizard built from the report definition. SetUp leaves the wizard unfilled, so a test can still
 * change props; start() then hands props to the wizard and shows it, and page() gives the current
 * page as the class the test expects.
 */
#pragma once
// The report wizard over a report set, for the report page tests: a
// catalogue of twelve columns, the report pages registered and the
// definition from the resources.
#include "foundation/Geometry.h"
#include "reports/CommonWizardReport.h"
#include "reports/KVReportProperties.h"
#include "reports/ReportColumns.h"
#include "wizard/CustomWizard.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// Lies outside the namespace because googletest finds it by argument-dependent lookup, and QString
// is a global type.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace reportwizardtest {

inline const char *const kColumnNames[] = {"LineNo",   "FileName", "FileSize", "ModifyDate", "CreateDate", "Pages",
                                           "Title",    "Author",   "Subject",  "PageSize",   "Folder",     "Type"};

// Makes a fresh tree on each call and hands it to the caller. A column's caption is its name plus
// " column", so Type shows as "Type column".
inline std::unique_ptr<foundation::TxmlNode> TwelveColumns()
{
    auto root = std::make_unique<foundation::TxmlNode>("root");
    foundation::TxmlNode *columns = root->Add("columns");
    columns->SetValid(true);
    for (const char *name : kColumnNames) {
        foundation::TxmlNode *c = columns->Add("column");
        c->SetValid(true);
        c->SetValues("name", name);
        c->SetValues("type", "varchar");
        c->SetValues("caption", std::string(name) + " column");
        c->SetValues("width", "80");
    }
    return root;
}

class ReportWizardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        foundation::SetScaleDPIOverride(96);
        reports::SetReportColumnsProvider(TwelveColumns);
        reports::ReleaseReportColumns();
        reports::RegisterReportWizardPages();
        props = std::make_unique<reports::TKVReportProperties>();
        props->SetDestination(QDir(dir.path()).filePath(QStringLiteral("Report.pdf")));
        definition = reports::ReportWizardDefinition();
        wizard.Build(definition.get());
    }
    void TearDown() override { foundation::SetScaleDPIOverride(0); }
    // Shows the wizard on its first page.
    void start()
    {
        // ASSERT_EQ returns from the function it stands in, so this helper has to return void.
        ASSERT_EQ(wizard.Setup(props.get()), 3);
        wizard.show();
    }
    template <class T>
    T *page() const
    {
        // Null when the current page is of another class.
        return qobject_cast<T *>(wizard.CurrentPage());
    }

    // Members are destroyed in reverse order: the wizard goes before the definition and properties
    // it got as raw pointers.
    QTemporaryDir dir;
    std::unique_ptr<reports::TKVReportProperties> props;
    std::unique_ptr<foundation::TxmlNode> definition;
    wizard::TCustomWizard wizard;
};

} // namespace reportwizardtest
