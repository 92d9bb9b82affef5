/*
 * Checks how components own each other: who is told of an insertion or removal, in which order
 * owned components are destroyed, and what they see of their owner meanwhile. Recorder components
 * write each event to one journal, which the tests compare as a list of lines. Two smaller groups
 * check the filling of message markers and the routing of exceptions to the current handler or to
 * stderr.
 */
#include "platform/db/base/Component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/base/DbErrors.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/base/FormatMessage.h"
#include "tests/platform/db/support/DbTestSupport.h"

namespace {

using namespace platform::db;

// Shared by the tests of this file. Recorders also write when they are destroyed after a test's
// last statement, so each test that reads the journal clears it first.
std::vector<std::string> journal;

// Records what it is told, with the type it sees the other component as.
class TRecorder : public TComponent {
public:
    TRecorder(TComponent* owner, std::string tag) : TComponent(owner), tag_(std::move(tag)) {}
    ~TRecorder() override { journal.push_back("destroy " + tag_); }
    void Notification(TComponent* component, TOperation operation) override;

private:
    std::string tag_;
};

// Adds nothing but its own type, which shows whether a notification came after construction was
// complete.
class TSpecial : public TRecorder {
public:
    TSpecial(TComponent* owner, std::string tag) : TRecorder(owner, std::move(tag)) {}
};

// Defined after TSpecial because dynamic_cast needs the complete class. During a base class
// constructor or destructor the derived type is not visible to the cast, so the kind tells at
// which stage the other component is.
void TRecorder::Notification(TComponent* component, TOperation operation)
{
    std::string kind = dynamic_cast<TRecorder*>(component) ? "recorder" : "component";
    if (dynamic_cast<TSpecial*>(component)) kind = "special";
    journal.push_back(tag_ + (operation == opInsert ? " insert " : " remove ") + kind);
    TComponent::Notification(component, operation);
}

TEST(Component, InsertionIsSeenWithTheCompleteType)
{
    journal.clear();
    TRecorder root(nullptr, "root");
    CreateComponent<TRecorder>(&root, "a");
    // A notification sent from the base constructor would not yet see a TSpecial. The new
    // component is not told of its own insertion.
    CreateComponent<TSpecial>(&root, "b");
    const std::vector<std::string> expected = {"root insert recorder", "root insert special", "a insert special"};
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(root.ComponentCount(), 2);
    journal.clear();
}

TEST(Component, OwnerDestroysLastFirstAndDeleteLeavesTheList)
{
    journal.clear();
    {
        TRecorder root(nullptr, "root");
        auto* a = CreateComponent<TRecorder>(&root, "a");
        CreateComponent<TRecorder>(&root, "b");
        auto* c = CreateComponent<TRecorder>(&root, "c");
        a->SetName("First");
        // Names are found in any case.
        EXPECT_EQ(root.FindComponent("FIRST"), a);
        EXPECT_EQ(root.FindComponent("none"), nullptr);
        journal.clear();
        // The recorder's destructor body runs first and writes its line. Only then does the base
        // part leave the owner, and by that time the others see a plain component.
        delete c;
        EXPECT_EQ(root.ComponentCount(), 2);
        const std::vector<std::string> removed = {"destroy c", "root remove component", "b remove component",
                                                  "a remove component"};
        EXPECT_EQ(journal, removed);
        journal.clear();
    }
    // b before a, then the root; each leaving one is seen as a plain component.
    const std::vector<std::string> expected = {"destroy root", "destroy b", "destroy a"};
    std::vector<std::string> destroys;
    for (const auto& line : journal)
        if (line.rfind("destroy", 0) == 0) destroys.push_back(line);
    EXPECT_EQ(destroys, expected);
}

TEST(Component, DestroyingIsSetWhileOwnedOnesGo)
{
    bool seen = false;
    {
        TComponent root;
        struct TReport : TComponent {
            TReport(TComponent* owner, bool* flag) : TComponent(owner), flag_(flag) {}
            // Runs while the owner is inside its own destructor, so the owner must still answer
            // and already report that it is going.
            ~TReport() override { *flag_ = Owner()->Destroying(); }
            bool* flag_;
        };
        CreateComponent<TReport>(&root, &seen);
        EXPECT_FALSE(root.Destroying());
    }
    EXPECT_TRUE(seen);
}

TEST(FormatMessage, ReplacesMarkersInOrder)
{
    EXPECT_EQ(FormatMessage("%s_%d", {"Name", 2}), "Name_2");
    EXPECT_EQ(FormatMessage("Value %s is out of range for field %s", {"70000", "Qty"}),
              "Value 70000 is out of range for field Qty");
    // A marker without an argument stays in the text, and below an argument without a marker is
    // ignored.
    EXPECT_EQ(FormatMessage("%s and %s", {"one"}), "one and %s");
    EXPECT_EQ(FormatMessage("100%", {"x"}), "100%");
}

TEST(ErrorDisplay, HandlerReceivesAndRestores)
{
    {
        // Receives the messages only while it lives. After this block they go to stderr again.
        dbtest::TErrorCollector errors;
        // The exception must end inside GuardedCall and reach the handler, not the test.
        GuardedCall([] { throw platform::EDatabaseError("failed"); });
        ShowException(std::runtime_error("direct"));
        const std::vector<std::string> expected = {"failed", "direct"};
        EXPECT_EQ(errors.messages, expected);
    }
    testing::internal::CaptureStderr();
    ShowException(std::runtime_error("to stderr"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

}  // namespace
