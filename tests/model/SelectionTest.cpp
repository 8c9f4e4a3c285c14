/*
 * Checks that a selection manager shares ownership of the selected objects, keeps them in
 * selection order, announces changes and takes its selection type from the first entry. Change
 * messages arrive asynchronously, so a count means something only after the message queue has run.
 */
#include "support/TestDocument.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    struct Thing : Selectable
    {
        using Selectable::Selectable;
    };

    struct SelectionFixture : ::testing::Test
    {
        SelectionFixture() { manager->addChangeListener (&changes); }
        ~SelectionFixture() override
        {
            // Selected objects and the manager hold each other: a document
            // that goes empties its selection, and so does each test.
            manager->removeChangeListener (&changes);
            manager->deselectAll();
        }

        // Runs the message queue, then returns and clears the count, so each call covers only what
        // changed since the last one.
        int deliveredChanges()
        {
            deliverMessages();
            const auto n = changes.count;
            changes.count = 0;
            return n;
        }

        std::shared_ptr<SelectionManager> manager = std::make_shared<SelectionManager>();
        // Declared after the manager pointer and so destroyed before it, which is why the
        // destructor unregisters it first.
        ChangeCounter changes;
    };
}

TEST_F (SelectionFixture, SelectionKeepsTheOrderObjectsWereSelectedIn)
{
    auto a = std::make_shared<Thing> (manager);
    auto b = std::make_shared<Thing> (manager);

    a->setSelected (true);
    b->setSelected (true);
    // Deselecting gives up the place in the list and selecting again appends, so a, b becomes b,
    // a.
    a->setSelected (false);
    a->setSelected (true);

    ASSERT_EQ (manager->selected.size(), 2u);
    EXPECT_EQ (manager->selected[0], b);
    EXPECT_EQ (manager->selected[1], a);
    EXPECT_TRUE (a->isSelected());
}

TEST_F (SelectionFixture, SelectingTwiceChangesNothingAndSendsNoMessage)
{
    auto a = std::make_shared<Thing> (manager);
    a->setSelected (true);
    EXPECT_EQ (deliveredChanges(), 1);

    a->setSelected (true);
    EXPECT_EQ (manager->selected.size(), 1u);
    EXPECT_EQ (deliveredChanges(), 0);
}

TEST_F (SelectionFixture, DeselectAllEmptiesTheListAndIsSilentWhenEmpty)
{
    EXPECT_EQ (deliveredChanges(), 0);
    manager->deselectAll();
    EXPECT_EQ (deliveredChanges(), 0);

    auto a = std::make_shared<Thing> (manager);
    auto b = std::make_shared<Thing> (manager);
    a->setSelected (true);
    b->setSelected (true);
    // Drains the messages from selecting, which would otherwise satisfy the count of 1 below even
    // if deselectAll sent nothing.
    deliveredChanges();

    manager->deselectAll();
    EXPECT_TRUE (manager->selected.empty());
    EXPECT_FALSE (a->isSelected());
    EXPECT_FALSE (b->isSelected());
    EXPECT_EQ (deliveredChanges(), 1); // coalesced by the broadcaster
}

TEST_F (SelectionFixture, TheListKeepsSelectedObjectsAlive)
{
    std::weak_ptr<Thing> watch;
    {
        // When this pointer goes out of scope, the manager's list holds the only remaining one.
        auto a = std::make_shared<Thing> (manager);
        a->setSelected (true);
        watch = a;
    }
    EXPECT_FALSE (watch.expired());
    manager->deselectAll();
    EXPECT_TRUE (watch.expired());
}

TEST_F (SelectionFixture, AnObjectNotOwnedBySharedPtrCannotBeSelected)
{
    Thing loose (manager);
    // The throw comes before the list is changed, so no entry is left behind.
    EXPECT_THROW (loose.setSelected (true), std::bad_weak_ptr);
    EXPECT_TRUE (manager->selected.empty());
}

TEST (SelectionType, IsTheKindOfTheFirstSelectedObject)
{
    TestDocument doc;
    auto& manager = *doc.selectionManager;
    EXPECT_EQ (manager.getSelectionType(), selectionNone);

    auto track = doc.container->addTrack ("");
    auto channel = track->addChannel();

    channel->setSelected (true);
    track->setSelected (true);
    EXPECT_EQ (manager.getSelectionType(), selectionAudioChannel);

    manager.deselectAll();
    track->setSelected (true);
    channel->setSelected (true);
    EXPECT_EQ (manager.getSelectionType(), selectionAudioTrack);

    manager.deselectAll();
    // Thing has no selection type of its own, so as first entry it gives selectionNone, and the
    // track after it is not considered.
    auto other = std::make_shared<Thing> (doc.selectionManager);
    other->setSelected (true);
    track->setSelected (true);
    EXPECT_EQ (manager.getSelectionType(), selectionNone);
}
