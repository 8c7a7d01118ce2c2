/*
 * Tests the pool that lends scratch buffers and multi-channel arrays to a tree of users. Fake
 * users declare requirements, and the pool is sized from the tree's total, told of new sizes with
 * publishSizes and changed by update, which notifies its listeners before and after the rebuild.
 * Loans are taken through a user and go back on release or destruction, so many tests use inner
 * scopes to fix the moment of return. The later tests cover what happens when more is borrowed
 * than the pool holds, and how published sizes are limited and replaced.
 */
#include "framework/dsp/BufferPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// A copied loan would give the same object back twice, so loans can only be moved. The pooled
// objects can be neither copied nor moved, which keeps the addresses compared below valid for as
// long as an object lives.
static_assert (! std::is_copy_constructible_v<WorkBuf<float>> && ! std::is_copy_assignable_v<WorkBuf<float>>);
static_assert (! std::is_copy_constructible_v<WorkArrayBuf<float>> && ! std::is_copy_assignable_v<WorkArrayBuf<float>>);
static_assert (! std::is_copy_constructible_v<SharedBuffer<float>> && ! std::is_move_constructible_v<SharedBuffer<float>>);
static_assert (! std::is_copy_constructible_v<SharedBufferArray<float>> && ! std::is_move_constructible_v<SharedBufferArray<float>>);
static_assert (! std::is_copy_constructible_v<BufferPool<float>>);

using Log = std::vector<std::string>;

// A user with fixed requirements that records each notification and then runs an optional hook,
// through which a test can return loans, take new ones or publish sizes in the middle of an
// update. The log is not owned and has to outlive the notifications.
template <typename T>
class FakeUser : public BufferPoolUser<T>
{
public:
    FakeUser (std::string nameToUse, BufferRequirements requirementsToUse, Log* logToUse = nullptr)
        : name (std::move (nameToUse)), requirements (requirementsToUse), log (logToUse)
    {
    }

    BufferRequirements getBufferRequirements() const override { return requirements; }

    void bufferPoolWillUpdate() override
    {
        if (log != nullptr)
            log->push_back (name + " will");

        // Calling an empty std::function throws, so a hook that was not set is skipped.
        if (onWillUpdate)
            onWillUpdate();
    }

    void bufferPoolUpdated() override
    {
        if (log != nullptr)
            log->push_back (name + " updated");

        if (onUpdated)
            onUpdated();
    }

    std::string name;
    BufferRequirements requirements;
    Log* log = nullptr;
    std::function<void()> onWillUpdate, onUpdated;
};

using User = FakeUser<float>;

/** A tree of fake users described by nested requirements. */
struct Node
{
    BufferRequirements own;
    std::vector<Node> children;
};

// Creates the user before its children, so the store is in depth-first order with the root as
// "u0". The store owns the users and must outlive the returned reference; each user sits behind
// its own pointer, so its address stays the same while the recursion adds more.
User& buildTree (const Node& node, std::deque<std::unique_ptr<User>>& store)
{
    auto& user = *store.emplace_back (std::make_unique<User> ("u" + std::to_string (store.size()), node.own));

    for (const auto& child : node.children)
        user.addBufferPoolUser (buildTree (child, store));

    return user;
}

/** Writes a marker into the first sample of every pooled object, to tell kept objects from rebuilt ones. */
void markEverything (BufferPool<float>& pool, float marker)
{
    for (std::size_t i = 0; i < pool.getBuffers().size(); ++i)
        pool.getBuffers().getObject (i)[0] = marker;

    for (std::size_t i = 0; i < pool.getBufferArrays().size(); ++i)
    {
        auto& array = pool.getBufferArrays().getObject (i);

        for (std::size_t c = 0; c < array.getNumChannels(); ++c)
            array[c][0] = marker;
    }
}

// Copies the address in every slot of the free stack, so two snapshots show a change of order as
// well as a change of content.
std::vector<const void*> freeStack (const BufferPool<float>::BufferList<SharedBuffer<float>>& list)
{
    std::vector<const void*> entries;

    for (std::size_t i = 0; i < list.size(); ++i)
        entries.push_back (list.getFreeEntry (i));

    return entries;
}

//==============================================================================
TEST (BufferPoolTests, TotalsAddTheLargestDependentTotalToTheOwnRequirements)
{
    struct Case
    {
        const char* name;
        Node tree;
        BufferRequirements expected;
    };

    // Each kind is maximised on its own. In the deeper tree the first child totals {1, 0} + {4, 1}
    // = {5, 1} and the second {2, 1} + {0, 3} = {2, 4}; the larger of each kind is {5, 4}, and the
    // root's own {1, 1} makes {6, 5}.
    const std::vector<Case> cases {
        { "leaf", { { 3, 2 }, {} }, { 3, 2 } },
        { "parent with two children", { { 1, 0 }, { { { 2, 0 }, {} }, { { 3, 1 }, {} } } }, { 4, 1 } },
        // Maxima come from different siblings; adding the siblings would give {8, 6}.
        { "deeper tree",
          { { 1, 1 },
            { { { 1, 0 }, { { { 4, 1 }, {} } } },
              { { 2, 1 }, { { { 0, 3 }, {} }, { { 0, 2 }, {} } } } } },
          { 6, 5 } },
        { "chain", { { 1, 0 }, { { { 0, 1 }, { { { 2, 2 }, {} } } } } }, { 3, 3 } },
    };

    for (const auto& c : cases)
    {
        // Names the case in the message of any failure inside this pass.
        SCOPED_TRACE (c.name);

        std::deque<std::unique_ptr<User>> store;
        auto& root = buildTree (c.tree, store);

        EXPECT_EQ (root.getTotalBufferRequirements(), c.expected);
    }
}

TEST (BufferPoolTests, EnsureBufferPoolSizesAPoolSharedByTheWholeTreeWithTwoChannels)
{
    std::deque<std::unique_ptr<User>> store;
    // The second child totals {3, 1} + {0, 2} = {3, 3}, which covers the first child's {2, 0};
    // with the root's {1, 0} the pool needs 4 buffers and 3 arrays.
    auto& root = buildTree ({ { 1, 0 }, { { { 2, 0 }, {} }, { { 3, 1 }, { { { 0, 2 }, {} } } } } }, store);

    root.ensureBufferPool();
    const auto pool = root.getBufferPool();
    ASSERT_NE (pool, nullptr);

    for (const auto& user : store)
        EXPECT_EQ (user->getBufferPool(), pool);

    // ensureBufferPool has applied the sizes already, with no separate update call.
    EXPECT_FALSE (pool->isUpdatePending());
    EXPECT_EQ (pool->getNumChannels(), 2u);
    ASSERT_EQ (pool->getBuffers().size(), 4u);
    ASSERT_EQ (pool->getBufferArrays().size(), 3u);
    EXPECT_EQ (pool->getBuffers().getNumLendable(), 4u);
    EXPECT_EQ (pool->getBufferArrays().getNumLendable(), 3u);

    for (std::size_t i = 0; i < 4; ++i)
    {
        auto& buffer = pool->getBuffers().getObject (i);
        EXPECT_EQ (buffer.getIndex(), i);
        EXPECT_EQ (buffer.getOwner(), &pool->getBuffers());
        ASSERT_EQ (buffer.getSize(), 4096u);

        // Scratch memory: not cleared, but whole and the buffer's own (checked below).
        std::fill (buffer.begin(), buffer.end(), (float) i);
    }

    // The marks continue after those of the buffers: the buffers hold 0 to 3 and the six channels
    // 10 to 15, so an overlap between any two of them changes a value. All the writing has to be
    // finished before the first check, or a later write into shared memory would go unseen.
    for (std::size_t i = 0; i < 3; ++i)
    {
        auto& array = pool->getBufferArrays().getObject (i);
        EXPECT_EQ (array.getIndex(), i);
        ASSERT_EQ (array.getNumChannels(), 2u);
        ASSERT_EQ (array.getNumSamples(), 4096u);

        for (std::size_t c = 0; c < 2; ++c)
            std::fill (array[c], array[c] + 4096, (float) (10 + 2 * i + c));
    }

    // Every buffer and channel keeps what was written into it: none overlaps another.
    for (std::size_t i = 0; i < 4; ++i)
        for (auto s : pool->getBuffers().getObject (i))
            ASSERT_EQ (s, (float) i);

    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t s = 0; s < 4096; ++s)
                ASSERT_EQ (pool->getBufferArrays().getObject (i)[c][s], (float) (10 + 2 * i + c));

    // A second call keeps the pool.
    root.ensureBufferPool();
    // The same pool object is expected, not just one of equal size, since users and loans refer to
    // it.
    EXPECT_EQ (root.getBufferPool(), pool);
}

TEST (BufferPoolTests, DependentsAreToldBeforeTheirParentsInRegistrationOrder)
{
    Log log;
    User root ("root", { 0, 0 }, &log), a ("a", { 0, 0 }, &log), a1 ("a1", { 0, 0 }, &log), b ("b", { 0, 0 }, &log);

    // Built bottom-up and top-down alike, the order is the same.
    a.addBufferPoolUser (a1);
    root.addBufferPoolUser (a);
    root.addBufferPoolUser (b);
    root.ensureBufferPool();

    const auto& listeners = root.getBufferPool()->getListeners();
    const std::vector<BufferPool<float>::Listener*> expectedOrder { &a1, &a, &b, &root };
    // A depth-first order with children first: a1 comes before its parent a, b follows because it
    // was registered after a, and the root is last.
    EXPECT_EQ (listeners, expectedOrder);

    // ensureBufferPool has notified the listeners too; those entries would spoil the comparison
    // below.
    log.clear();
    root.getBufferPool()->publishSizes (1, 1, 2);
    root.getBufferPool()->update();

    // All users hear "will" before any hears "updated", because the rebuild lies between the two
    // rounds and every loan has to be back by then.
    EXPECT_EQ (log, (Log { "a1 will", "a will", "b will", "root will", "a1 updated", "a updated", "b updated", "root updated" }));
}

TEST (BufferPoolTests, UpdateWithoutAPublishedChangeTellsNoListener)
{
    Log log;
    User root ("root", { 1, 1 }, &log), child ("child", { 1, 0 }, &log);
    root.addBufferPoolUser (child);
    root.ensureBufferPool();

    // Drops the entries of the first sizing, so that anything logged from here on comes from the
    // two updates with nothing published.
    log.clear();
    root.getBufferPool()->update();
    root.getBufferPool()->update();

    EXPECT_TRUE (log.empty());
}

TEST (BufferPoolTests, UnchangedSizesKeepEveryObjectAndTheStacksButTellListenersOnce)
{
    Log log;
    User root ("root", { 2, 1 }, &log);
    root.ensureBufferPool();
    auto& pool = *root.getBufferPool();

    {
        // Returned in the order taken, so the stack is no longer in creation order.
        auto first = root.takeBuffer();
        auto second = root.takeBuffer();
        first.release();
        second.release();
    }

    // The marks and the stack snapshot are taken after the loans are back; a rebuilt list would
    // lose the marks or the swapped order.
    markEverything (pool, 7.0f);
    const auto stackBefore = freeStack (pool.getBuffers());
    const auto topBefore = pool.getBuffers().getTop();
    const auto* arrayBefore = &pool.getBufferArrays().getObject (0);

    log.clear();
    // These are the sizes the pool already has. Publishing them still counts as a publication, so
    // the listeners are told, but no list is rebuilt.
    pool.publishSizes (2, 1, 2);
    pool.update();

    EXPECT_EQ (log, (Log { "root will", "root updated" }));
    EXPECT_EQ (freeStack (pool.getBuffers()), stackBefore);
    EXPECT_EQ (pool.getBuffers().getTop(), topBefore);
    EXPECT_EQ (&pool.getBufferArrays().getObject (0), arrayBefore);
    EXPECT_EQ (pool.getBuffers().getObject (0)[0], 7.0f);
    EXPECT_EQ (pool.getBufferArrays().getObject (0)[1][0], 7.0f);
}

TEST (BufferPoolTests, UpdateRebuildsOnlyTheListWhoseSizeChanged)
{
    // Each case publishes three sizes and states which of the two lists must be new afterwards.
    // The channel count concerns the arrays alone, so changing it from 2 to 3 leaves the plain
    // buffers untouched.
    struct Case
    {
        const char* name;
        std::size_t buffers, arrays, channels;
        bool buffersRebuilt, arraysRebuilt;
    };

    // The pool starts with 2 buffers and 2 arrays of 2 channels. Pooled memory is not
    // cleared when it is made; poisoned, a rebuilt object reads NaN where a kept one keeps
    // its mark.
    BufferMemory::setScratchPoison (true);
    const std::vector<Case> cases {
        { "only the channel count", 2, 2, 3, false, true },
        { "only the buffer count", 5, 2, 2, true, false },
        { "only the array count", 2, 1, 2, false, true },
        { "everything", 1, 3, 1, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        User root ("root", { 2, 2 });
        root.ensureBufferPool();
        auto& pool = *root.getBufferPool();
        markEverything (pool, 3.0f);
        // Compared only where the buffers are kept: a rebuilt object may land at the old address,
        // so a different address would be no reliable sign of a rebuild.
        const auto* firstBuffer = &pool.getBuffers().getObject (0);

        pool.publishSizes (c.buffers, c.arrays, c.channels);
        pool.update();

        ASSERT_EQ (pool.getBuffers().size(), c.buffers);
        ASSERT_EQ (pool.getBufferArrays().size(), c.arrays);
        EXPECT_EQ (pool.getNumChannels(), c.channels);
        EXPECT_EQ (pool.getBuffers().getNumLendable(), c.buffers);
        EXPECT_EQ (pool.getBufferArrays().getNumLendable(), c.arrays);

        if (! c.buffersRebuilt)
        {
            EXPECT_EQ (&pool.getBuffers().getObject (0), firstBuffer);
        }

        // NaN compares unequal even to itself, so a rebuilt object needs isnan, while a kept one
        // must still read exactly 3.
        const auto marked = [] (float x, bool rebuilt) { return rebuilt ? std::isnan (x) : x == 3.0f; };

        for (std::size_t i = 0; i < c.buffers; ++i)
            EXPECT_TRUE (marked (pool.getBuffers().getObject (i)[0], c.buffersRebuilt)) << pool.getBuffers().getObject (i)[0];

        for (std::size_t i = 0; i < c.arrays; ++i)
        {
            auto& array = pool.getBufferArrays().getObject (i);
            ASSERT_EQ (array.getNumChannels(), c.channels);

            for (std::size_t ch = 0; ch < c.channels; ++ch)
                EXPECT_TRUE (marked (array[ch][0], c.arraysRebuilt)) << array[ch][0];
        }
    }

    // The poison setting is not tied to one pool, so it is switched off again for the tests that
    // follow.
    BufferMemory::setScratchPoison (false);
}

// Whatever the order of return, the next loan must be the object returned last.
TEST (BufferPoolTests, LoansAreLastInFirstOut)
{
    for (const bool reverseOrder : { true, false })
    {
        SCOPED_TRACE (reverseOrder ? "returned in reverse order" : "returned in the order taken");

        User root ("root", { 3, 0 });
        root.ensureBufferPool();
        auto& list = root.getBufferPool()->getBuffers();
        const auto stackBefore = freeStack (list);

        auto first = root.takeBuffer();
        auto second = root.takeBuffer();
        ASSERT_NE (first.get(), second.get());
        EXPECT_EQ (list.getNumLendable(), 1u);

        auto& returnedFirst = reverseOrder ? second : first;
        auto& returnedLast = reverseOrder ? first : second;
        // Read while the loan still holds its buffer; after the release the pointer serves only
        // for comparison.
        const auto* lastSamples = returnedLast.get();
        returnedFirst.release();
        returnedLast.release();

        EXPECT_EQ (list.getNumLendable(), 3u);

        // Only returning in reverse restores the stack slot by slot. Returning in the order taken
        // swaps the two entries, so there just the number of lendable buffers is checked.
        if (reverseOrder)
        {
            EXPECT_EQ (freeStack (list), stackBefore);
        }

        auto next = root.takeBuffer();
        EXPECT_EQ (next.get(), lastSamples);
    }
}

TEST (BufferPoolTests, LoansGiveAccessToTheLentMemory)
{
    User root ("root", { 1, 1 });
    root.ensureBufferPool();

    auto buffer = root.takeBuffer();
    EXPECT_EQ (buffer.size(), 4096u);
    EXPECT_EQ (buffer.data(), buffer.getBuffer().getData());
    // Index 4095 is the last of the 4096 samples, so the write reaches the end of the lent memory.
    buffer[4095] = 1.0f;

    auto array = root.takeBufferArray();
    ASSERT_EQ (array.getNumChannels(), 2u);
    EXPECT_EQ (array.getNumSamples(), 4096u);
    EXPECT_EQ (array.get()[1], array[1]);
    EXPECT_EQ (array.getChannel (0), array.getArray()[0]);
    array[1][4095] = 1.0f;
    EXPECT_EQ (&array.getUser(), &root);
}

TEST (BufferPoolTests, LendingFromAnEmptyListRaisesOutOfRangeAndLeavesTheStackIntact)
{
    User root ("root", { 1, 0 });
    root.ensureBufferPool();
    // The default policy lends a spare instead of throwing, so the throwing one has to be chosen
    // first.
    root.getBufferPool()->setShortagePolicy (ShortagePolicy::throwError);
    auto& list = root.getBufferPool()->getBuffers();

    {
        auto only = root.takeBuffer();
        EXPECT_THROW (root.takeBuffer(), std::out_of_range);
        EXPECT_THROW (root.takeBufferArray(), std::out_of_range);
        // A top of -1 means that nothing is left to lend. The failed attempts must not push it
        // lower, or the loan's return would land in the wrong slot.
        EXPECT_EQ (list.getTop(), -1);
    }

    EXPECT_EQ (list.getNumLendable(), 1u);
    // The loan taken here is a temporary and goes back at the end of the statement.
    EXPECT_NO_THROW (root.takeBuffer());
}

TEST (BufferPoolTests, ReturningAListEntryPastTheStackRaisesOutOfRange)
{
    User root ("root", { 1, 0 });
    root.ensureBufferPool();
    auto& list = root.getBufferPool()->getBuffers();

    // Nothing is lent, so there is no free slot to return into.
    EXPECT_THROW (list.release (0), std::out_of_range);
    EXPECT_EQ (list.getNumLendable(), 1u);

    auto loan = root.takeBuffer();
    // With the only buffer lent there is a free slot, but 1 is no entry of a list of one, so the
    // call must fail and leave the stack empty.
    EXPECT_THROW (list.release (1), std::out_of_range);
    EXPECT_EQ (list.getNumLendable(), 0u);
}

TEST (BufferPoolTests, ALoanIsReturnedExactlyOnce)
{
    User root ("root", { 2, 2 });
    root.ensureBufferPool();
    auto& buffers = root.getBufferPool()->getBuffers();
    auto& arrays = root.getBufferPool()->getBufferArrays();

    {
        auto early = root.takeBuffer();
        auto earlyArray = root.takeBufferArray();
        early.release();
        earlyArray.release();
        // The second release has to do nothing: both lists hold two objects and both are already
        // back, so another return would run past the stack.
        early.release();
        earlyArray.release();
        EXPECT_EQ (buffers.getNumLendable(), 2u);
        EXPECT_EQ (arrays.getNumLendable(), 2u);

        // A new loan holds the object just returned; the early loan's destructor must not return it again.
        auto later = root.takeBuffer();
        auto laterArray = root.takeBufferArray();
        EXPECT_EQ (buffers.getNumLendable(), 1u);
    }

    EXPECT_EQ (buffers.getNumLendable(), 2u);
    EXPECT_EQ (arrays.getNumLendable(), 2u);

    {
        // Declared outside the inner scope, so the moved loans outlive the objects they were moved
        // from.
        std::optional<WorkBuf<float>> moved;
        std::optional<WorkArrayBuf<float>> movedArray;

        {
            auto loan = root.takeBuffer();
            auto arrayLoan = root.takeBufferArray();
            moved.emplace (std::move (loan));
            movedArray.emplace (std::move (arrayLoan));
            // The source of a move counts as released, so its destructor returns nothing.
            // Otherwise the count after the inner scope would be 2 instead of 1, with the buffer
            // lendable while still in use.
            EXPECT_TRUE (loan.isReleased());
        }

        EXPECT_EQ (buffers.getNumLendable(), 1u);
        EXPECT_EQ (arrays.getNumLendable(), 1u);
    }

    EXPECT_EQ (buffers.getNumLendable(), 2u);
    EXPECT_EQ (arrays.getNumLendable(), 2u);
}

TEST (BufferPoolTests, ADestroyedUserLeavesTheListenersAndThePoolDiesWithItsLastUser)
{
    Log log;
    std::weak_ptr<BufferPool<float>> weakPool;

    {
        User root ("root", { 1, 0 }, &log);
        auto child = std::make_unique<User> ("child", BufferRequirements { 1, 0 }, &log);
        root.addBufferPoolUser (*child);
        root.ensureBufferPool();
        // A weak pointer watches the pool without keeping it alive, so the users alone decide when
        // it is destroyed.
        weakPool = root.getBufferPool();

        child.reset();
        // A destroyed user has to take itself off the list; the pool holds plain pointers and
        // would otherwise call a dead object at the next update.
        EXPECT_EQ (root.getBufferPool()->getListeners(), (std::vector<BufferPool<float>::Listener*> { &root }));

        log.clear();
        root.getBufferPool()->publishSizes (1, 0, 2);
        root.getBufferPool()->update();
        EXPECT_EQ (log, (Log { "root will", "root updated" }));
        EXPECT_FALSE (weakPool.expired());
    }

    EXPECT_TRUE (weakPool.expired());
}

TEST (BufferPoolTests, AUserIsListedOnlyByThePoolItCurrentlyUses)
{
    Log log;
    User root ("root", { 0, 0 }, &log), child ("child", { 0, 0 }, &log);
    root.addBufferPoolUser (child);

    auto first = std::make_shared<BufferPool<float>>();
    auto second = std::make_shared<BufferPool<float>>();

    // Given the same pool twice, each user is still told once.
    root.setBufferPool (first);
    root.setBufferPool (first);
    EXPECT_EQ (first->getListeners(), (std::vector<BufferPool<float>::Listener*> { &child, &root }));

    // Setting a pool on the root reaches its dependents as well, and both users leave the first
    // pool's list as they join the second's.
    root.setBufferPool (second);
    EXPECT_TRUE (first->getListeners().empty());
    EXPECT_EQ (second->getListeners(), (std::vector<BufferPool<float>::Listener*> { &child, &root }));

    // Clearing the child's pool affects the child alone; its parent stays listed.
    child.setBufferPool (nullptr);
    EXPECT_EQ (child.getBufferPool(), nullptr);
    EXPECT_EQ (second->getListeners(), (std::vector<BufferPool<float>::Listener*> { &root }));

    log.clear();
    // The first pool does have a change to announce, so an empty log shows that neither user is
    // still registered there.
    first->publishSizes (1, 0, 2);
    first->update();
    EXPECT_TRUE (log.empty());
}

TEST (BufferPoolTests, SizesPublishedDuringAnUpdateAreNotLost)
{
    struct Case
    {
        const char* name;
        bool publishBeforeRebuild;
    };

    for (const auto& c : { Case { "published from bufferPoolWillUpdate", true }, Case { "published from bufferPoolUpdated", false } })
    {
        SCOPED_TRACE (c.name);

        User root ("root", { 1, 1 });
        root.ensureBufferPool();
        auto& pool = *root.getBufferPool();

        bool published = false;
        // Publishes from inside a notification, but only once: the hook also runs in the second
        // update, where publishing again would leave an update pending for good.
        auto publishOnce = [&]
        {
            if (! std::exchange (published, true))
                pool.publishSizes (5, 2, 3);
        };

        (c.publishBeforeRebuild ? root.onWillUpdate : root.onUpdated) = publishOnce;

        // The same sizes as before; they serve only to make update notify the listeners.
        pool.publishSizes (1, 1, 2);
        pool.update();
        ASSERT_TRUE (published);

        // Both outcomes are accepted: the running update may pick up the new sizes itself or leave
        // them pending for the next. What must not happen is that the pool has neither applied
        // them nor knows of them.
        const bool appliedAlready = pool.getBuffers().size() == 5 && pool.getNumChannels() == 3;
        EXPECT_TRUE (appliedAlready || pool.isUpdatePending());

        // After this second update the nested sizes have to be in force in either case.
        pool.update();
        EXPECT_FALSE (pool.isUpdatePending());
        EXPECT_EQ (pool.getBuffers().size(), 5u);
        EXPECT_EQ (pool.getBufferArrays().size(), 2u);
        EXPECT_EQ (pool.getNumChannels(), 3u);
        EXPECT_EQ (pool.getBufferArrays().getObject (1).getNumChannels(), 3u);
    }
}

TEST (BufferPoolTests, ALoanHeldAcrossCallsFollowsARebuild)
{
    // The continuous parameter values keep one array each: back in bufferPoolWillUpdate, new in bufferPoolUpdated.
    User root ("root", { 0, 0 });
    User holder ("holder", { 0, 1 });
    root.addBufferPoolUser (holder);

    // Declared after the users, so it is destroyed before them and a loan still held goes back
    // while its user and the pool exist.
    std::optional<WorkArrayBuf<float>> held;
    // The array must be back before the rebuild replaces it, and the new loan can only be taken
    // once the new list is in place.
    holder.onWillUpdate = [&] { held.reset(); };
    holder.onUpdated = [&] { held.emplace (holder.takeBufferArray()); };

    // The first sizing already runs the holder's hook, so the array is on loan as soon as this
    // returns.
    root.ensureBufferPool();
    ASSERT_TRUE (held.has_value());
    auto& arrays = root.getBufferPool()->getBufferArrays();
    EXPECT_EQ (arrays.getNumLendable(), 0u);

    // Going from 2 to 4 channels forces new arrays although their number stays 1.
    root.getBufferPool()->publishSizes (0, 1, 4);
    root.getBufferPool()->update();

    ASSERT_TRUE (held.has_value());
    EXPECT_EQ (held->getNumChannels(), 4u);
    // The loan must point at the object now in the list, not at one from before the rebuild.
    EXPECT_EQ (&held->getShared(), &arrays.getObject (0));
    EXPECT_EQ (arrays.getNumLendable(), 0u);

    held.reset();
    EXPECT_EQ (arrays.getNumLendable(), 1u);
}

TEST (BufferPoolTests, DoublePrecisionPoolLendsDoubleBuffers)
{
    FakeUser<double> root ("root", { 1, 1 });
    // No pool has been set up explicitly, so the first loan has to bring one about, sized from the
    // declared {1, 1}.
    auto buffer = root.takeBuffer();
    auto array = root.takeBufferArray();

    static_assert (std::is_same_v<decltype (buffer.get()), double*>);
    EXPECT_EQ (buffer.size(), 4096u);
    EXPECT_EQ (array.getNumChannels(), 2u);
    buffer[0] = 0.5;
    array[1][4095] = 0.25;
}

} // namespace
} // namespace Zenket::DSP

namespace Zenket::DSP
{
namespace
{

TEST (BufferPoolShortage, LoansBeyondTheSizesComeFromSparesThenAScratchAndAreCounted)
{
    // Declares what it takes, but the pool is published smaller, as when a block borrows
    // while running a block its parent did not count.
    FakeUser<float> root ("root", { 1 + BufferPool<float>::spareBufferCount + 1, 2 });
    root.ensureBufferPool();
    auto& pool = *root.getBufferPool();
    // Shrinks the pool to one buffer and no arrays, so every loan after the first buffer is a
    // shortage.
    pool.publishSizes (1, 0, 2);
    pool.update();
    ASSERT_EQ (pool.getShortagePolicy(), ShortagePolicy::lendSpare);

    {
        // As the vector grows it moves the loans it holds, which must not return them.
        std::vector<WorkBuf<float>> loans;
        loans.push_back (root.takeBuffer());
        EXPECT_EQ (pool.getNumShortages(), 0u);

        for (std::size_t i = 0; i < BufferPool<float>::spareBufferCount; ++i)
            loans.push_back (root.takeBuffer());

        EXPECT_EQ (pool.getNumShortages(), BufferPool<float>::spareBufferCount);

        // Every spare buffer is a different one of the right length.
        for (std::size_t i = 0; i < loans.size(); ++i)
        {
            EXPECT_EQ (loans[i].size(), bufferPoolBufferSize);

            for (std::size_t j = 0; j < i; ++j)
                EXPECT_NE (loans[i].get(), loans[j].get());
        }

        auto scratch = root.takeBuffer();
        EXPECT_EQ (scratch.size(), bufferPoolBufferSize);
        // One more than the spares: this buffer comes from the scratch, and it counts as a
        // shortage like the others.
        EXPECT_EQ (pool.getNumShortages(), BufferPool<float>::spareBufferCount + 1);

        auto spareArray = root.takeBufferArray();
        auto scratchArray = root.takeBufferArray();
        EXPECT_EQ (spareArray.getNumChannels(), 2u);
        EXPECT_EQ (scratchArray.getNumChannels(), 2u);
        EXPECT_NE (spareArray.get(), scratchArray.get());
        // The list has no arrays, so both array loans are shortages on top of the buffers'
        // spareBufferCount + 1, which gives spareBufferCount + 3. The second array must not share
        // memory with the first.
        EXPECT_EQ (pool.getNumShortages(), BufferPool<float>::spareBufferCount + 3);
    }

    // Everything went back where it came from.
    EXPECT_EQ (pool.getBuffers().getNumLendable(), 1u);
    // Spares and scratches count as loans of the user too. The peak therefore reaches the declared
    // requirements, although the pool itself could lend only one buffer.
    EXPECT_EQ (root.getCurrentLoans(), (BufferRequirements { 0, 0 }));
    EXPECT_EQ (root.getPeakLoans(), (BufferRequirements { 1 + BufferPool<float>::spareBufferCount + 1, 2 }));

    auto again = root.takeBuffer();
    EXPECT_EQ (pool.getNumShortages(), BufferPool<float>::spareBufferCount + 3) << "a loan within the sizes is no shortage";
}

TEST (BufferPoolShortage, ThePolicyForTestsThrowsInstead)
{
    FakeUser<float> root ("root", { 1, 1 });
    root.ensureBufferPool();
    auto& pool = *root.getBufferPool();
    pool.setShortagePolicy (ShortagePolicy::throwError);
    pool.publishSizes (0, 0, 2);
    pool.update();

    EXPECT_THROW (root.takeBuffer(), std::out_of_range);
    EXPECT_THROW (root.takeBufferArray(), std::out_of_range);
    // Under this policy a refused loan is an exception, not a counted shortage, and it must not
    // leave the user's loan count raised.
    EXPECT_EQ (pool.getNumShortages(), 0u);
    EXPECT_EQ (root.getCurrentLoans(), (BufferRequirements { 0, 0 }));
}

TEST (BufferPoolShortage, PeakLoansCountTheMostHeldAtOnce)
{
    FakeUser<float> root ("root", { 3, 1 });
    root.ensureBufferPool();

    {
        auto a = root.takeBuffer();
        auto b = root.takeBuffer();
        auto array = root.takeBufferArray();
        // Three buffers are taken in all but at most two are held together: 2 after b, 1 after its
        // release, 2 again with c. The peak is therefore 2, and it stays after everything is
        // returned.
        b.release();
        auto c = root.takeBuffer();
        EXPECT_EQ (root.getCurrentLoans(), (BufferRequirements { 2, 1 }));
    }

    EXPECT_EQ (root.getCurrentLoans(), (BufferRequirements { 0, 0 }));
    EXPECT_EQ (root.getPeakLoans(), (BufferRequirements { 2, 1 }));
}

TEST (BufferPoolSizes, TheThreeSizesArePublishedAsOneValue)
{
    struct Case
    {
        PoolSizes published;
        PoolSizes read;
    };

    // Sizes up to the limits read back unchanged. The last case lies beyond them and must be cut
    // to the maxima instead of wrapping or spilling into another size; its shift by 40 needs a
    // 64-bit size_t.
    const Case cases[] {
        { { 0, 0, 0 }, { 0, 0, 0 } },
        { { 7, 1, 2 }, { 7, 1, 2 } },
        { { 5, 2, 3 }, { 5, 2, 3 } },
        { { PoolSizes::maxBuffers, PoolSizes::maxBufferArrays, PoolSizes::maxNumChannels },
          { PoolSizes::maxBuffers, PoolSizes::maxBufferArrays, PoolSizes::maxNumChannels } },
        { { std::size_t { 1 } << 40, std::size_t { 1 } << 30, 70000 },
          { PoolSizes::maxBuffers, PoolSizes::maxBufferArrays, PoolSizes::maxNumChannels } },
    };

    for (const auto& c : cases)
    {
        BufferPool<float> pool;
        pool.publishSizes (c.published);
        EXPECT_EQ (pool.getPublishedSizes(), c.read) << c.published.buffers << ", " << c.published.bufferArrays << ", " << c.published.numChannels;
    }

    // An update applies one publication whole, the arrays with their own channel count.
    BufferPool<float> pool;
    pool.publishSizes (2, 1, 2);
    // Replaces the first publication before any update has run, so the pool must end with 3, 2 and
    // 8 and keep nothing of 2, 1 and 2.
    pool.publishSizes (3, 2, 8);
    pool.update();
    EXPECT_EQ (pool.getBuffers().size(), 3u);
    EXPECT_EQ (pool.getBufferArrays().size(), 2u);
    EXPECT_EQ (pool.getBufferArrays().getObject (1).getNumChannels(), 8u);
    EXPECT_EQ (pool.getNumChannels(), 8u);
}

} // namespace
} // namespace Zenket::DSP
