#pragma once
// Support of the query component tests: the FORMS table in the test's database (an integer
// key, a name, a memo) and queries placed on the test's root.

#include <functional>
#include <string>

#include "engine/components/query/VellumQuery.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/components/dataset/DataSetTestSupport.h"
#include "tests/support/MakeField.h"

namespace querytest {

using namespace vellum;
using datasettest::DataSetTest;
using platform::db::CreateComponent;
using testsupport::MakeField;

// The message of whatever the call raises, "" when nothing.
inline std::string MessageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class QueryTest : public DataSetTest {
protected:
    QueryTest()
    {
        formFields_ = {MakeField(1, "FormId", fldInteger), MakeField(2, "Name", fldString, 40),
                       MakeField(3, "Note", fldBlob, 0, fldstMemo)};
        cursortest::LayOutFields(formFields_);
        const TIndexDescriptor primary = datasettest::MakeIndex(formFields_, "", {{1}}, true);
        CreateTable("FORMS", formFields_, &primary);
    }

    TVellumQuery* MakeQuery(const std::string& sql = "")
    {
        auto* query = CreateComponent<TVellumQuery>(root.get());
        query->SetDatabaseName("Agency");
        if (!sql.empty()) query->SQL().SetText(sql);
        return query;
    }

    std::vector<TFieldDescriptor> formFields_;
};

}  // namespace querytest
