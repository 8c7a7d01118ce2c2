/*
 * Checks the tree of processing blocks: which calls travel down it, in what order, and what a
 * block takes over when it joins or leaves. Recording blocks write the calls they get into a
 * shared log, and tests compare that log with an expected list, clearing it first so that setup
 * calls don't count. Begin and end calls go parent first, resets and visualisation hooks go
 * children first, and sub-trees without a receiver can be passed over. The last part covers the
 * channel range chosen for a block, the container that runs a block on an in/out bus, and the
 * conversion of times to smoothing coefficients.
 */
#include "framework/dsp/ProcessBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Zenket::DSP
{

namespace
{

/** The graph only passes the transport pointers on; the processor defines the records, so
    the tests stand in two addresses of their own. */
struct Transport
{
    double storage[2] {};

    // Good for comparing addresses only. There is no such record behind the pointer, so it must
    // not be dereferenced.
    const PlayHeadInfo* info() const { return reinterpret_cast<const PlayHeadInfo*> (&storage[0]); }
    const PlayHeadState* state() const { return reinterpret_cast<const PlayHeadState*> (&storage[1]); }
};

using Log = std::vector<std::string>;

/** A record whose deciding bus the test chooses, or none. */
class TestData final : public ProcessBlockData
{
public:
    explicit TestData (bool hasBusToUse = true) : hasBus (hasBusToUse) {}

    // Null says that no bus decides, which makes the default channel range fall back to the
    // prepared channels. Otherwise the pointer refers to this record's own member.
    const BlockBus* getOutputBus() const noexcept override { return hasBus ? &output : nullptr; }

    bool hasBus = true;
    BlockBus output;
};

/** Writes every lifecycle call it receives into a shared log. Unless told otherwise it
    takes both block calls; with takesBeginBlock false it says it takes endBlock alone. */
template <typename Data>
class RecordingBlockOf : public ProcessBlockTemplate<Data>
{
public:
    RecordingBlockOf (std::string nameToUse, Log& logToUse, BufferRequirements requirementsToUse = { 0, 0 },
                      bool takesBeginBlock = true)
        : name (std::move (nameToUse)), log (logToUse), requirements (requirementsToUse)
    {
        using Calls = typename ProcessBlockTemplate<Data>::BlockCalls;
        // Declared in the constructor, so a block already states which calls it takes when it is
        // added to a tree.
        this->receiveBlockCalls (takesBeginBlock ? Calls::both : Calls::endOnly);
    }

    BufferRequirements getBufferRequirements() const override { return requirements; }

    void prepare (std::size_t channels, float rate) override
    {
        // Logged before the base call, which prepares the children, so the parent's entry comes
        // first. The rate is cut to an integer to keep the text short, as in "48000".
        log.push_back (name + " prepare " + std::to_string (channels) + " " + std::to_string ((int) rate));
        ProcessBlock::prepare (channels, rate);
    }

    void beginBlock (std::size_t n) override
    {
        log.push_back (name + " begin " + std::to_string (n));
        // The base call carries beginBlock on to the children; without it the walk would end at
        // this block.
        ProcessBlock::beginBlock (n);
    }

    void endBlock (std::size_t n) override
    {
        log.push_back (name + " end " + std::to_string (n));
        ProcessBlock::endBlock (n);
    }

    // The reset and visualisation hooks don't call the base: resetAll and setVisualizing do the
    // walking, and the hook stands for this block alone.
    void reset() override { log.push_back (name + " reset"); }
    void resetChannel (std::size_t channel) override { log.push_back (name + " resetChannel " + std::to_string (channel)); }
    void visualizationStarted() override { log.push_back (name + " started"); }
    void visualizationStopped() override { log.push_back (name + " stopped"); }

    void process (Data& data, std::size_t n, ChannelRange range) override
    {
        lastData = &data;
        // One entry per channel in visiting order, so the log shows the direction of the range as
        // well as its extent.
        range.forEach ([&] (std::size_t channel)
        {
            log.push_back (name + " process " + std::to_string (channel) + " " + std::to_string (n));
        });
    }

    std::string name;
    // A reference, so the log has to outlive the block. The tests declare the log first for that
    // reason.
    Log& log;
    BufferRequirements requirements;
    Data* lastData = nullptr;
};

using RecordingBlock = RecordingBlockOf<TestData>;

std::shared_ptr<RecordingBlock> makeBlock (const std::string& name, Log& log, BufferRequirements requirements = { 0, 0 })
{
    return std::make_shared<RecordingBlock> (name, log, requirements);
}

/** root { a { a1, a2 }, b } */
struct Tree
{
    explicit Tree (Log& log)
        : root (makeBlock ("root", log)), a (makeBlock ("a", log)), a1 (makeBlock ("a1", log)),
          a2 (makeBlock ("a2", log)), b (makeBlock ("b", log))
    {
        a->addChild (a1);
        a->addChild (a2);
        root->addChild (a);
        root->addChild (b);
        // Drops whatever joining the tree has logged, so a test sees just the calls it makes
        // itself.
        log.clear();
    }

    // Parents before children and siblings in the order they were added. The pointers are borrowed
    // from the tree.
    std::vector<RecordingBlock*> all() const { return { root.get(), a.get(), a1.get(), a2.get(), b.get() }; }

    std::shared_ptr<RecordingBlock> root, a, a1, a2, b;
};

//==============================================================================
TEST (ProcessBlock, StartsEmpty)
{
    Log log;
    RecordingBlock block ("x", log);

    EXPECT_EQ (block.getSampleRate(), 0.0f);
    EXPECT_EQ (block.getNumChannels(), 0u);
    EXPECT_EQ (block.getSampleOffset(), 0u);
    EXPECT_FALSE (block.isVisualising());
    EXPECT_EQ (block.getPlayHeadInfo(), nullptr);
    EXPECT_EQ (block.getPlayHeadState(), nullptr);
    EXPECT_TRUE (block.getChildren().empty());
    EXPECT_EQ (block.getBufferPool(), nullptr);
}

TEST (ProcessBlock, AddChildHandsOverTheParentsSettingsInOrder)
{
    Log log;
    Transport transport;
    auto parent = makeBlock ("parent", log, { 1, 0 });
    auto child = makeBlock ("child", log, { 2, 1 });

    // The parent gets its full state before the child joins, so whatever the child holds
    // afterwards must have been handed over by addChild.
    parent->prepare (2, 48000.0f);
    parent->setPlayHeadInfo (transport.info(), transport.state());
    parent->setVisualizing (true);
    parent->ensureBufferPool();
    log.clear();

    parent->addChild (child);

    // The order matters: the child knows its channel count and rate by the time its visualisation
    // hook runs.
    EXPECT_EQ (log, (Log { "child prepare 2 48000", "child started" }));
    EXPECT_EQ (child->getNumChannels(), 2u);
    EXPECT_EQ (child->getSampleRate(), 48000.0f);
    EXPECT_EQ (child->getPlayHeadInfo(), transport.info());
    EXPECT_EQ (child->getPlayHeadState(), transport.state());
    EXPECT_TRUE (child->isVisualising());
    // The pool existed before the child did, so joining must pass on the parent's pool and not
    // leave the child without one.
    EXPECT_EQ (child->getBufferPool(), parent->getBufferPool());
    ASSERT_EQ (parent->getChildren().size(), 1u);
    EXPECT_EQ (parent->getChildren()[0], child);
    ASSERT_EQ (parent->getDependents().size(), 1u);
    EXPECT_EQ (parent->getDependents()[0], child.get());
    // A parent's own needs add to those of its child: { 1, 0 } and { 2, 1 } make { 3, 1 }.
    EXPECT_EQ (parent->getTotalBufferRequirements(), (BufferRequirements { 3, 1 }));
}

TEST (ProcessBlock, ChildrenAddedBeforePrepareStartUnpreparedAndFollowTheParent)
{
    Log log;
    Tree tree (log);

    for (auto* block : tree.all())
        EXPECT_EQ (block->getNumChannels(), 0u) << block->name;

    tree.root->prepare (2, 44100.0f);

    EXPECT_EQ (log, (Log { "root prepare 2 44100", "a prepare 2 44100", "a1 prepare 2 44100", "a2 prepare 2 44100",
                           "b prepare 2 44100" }));
}

TEST (ProcessBlock, TreeCallsVisitChildrenInOrder)
{
    Log log;
    Tree tree (log);

    tree.root->beginBlock (64);
    tree.root->endBlock (64);

    // The begin call goes through the whole tree before the end call starts. In both, a block
    // comes before its children.
    EXPECT_EQ (log, (Log { "root begin 64", "a begin 64", "a1 begin 64", "a2 begin 64", "b begin 64",
                           "root end 64", "a end 64", "a1 end 64", "a2 end 64", "b end 64" }));
}

/** A block that leaves beginBlock and endBlock to the base: the walks may pass it by. */
class PlainBlock final : public ProcessBlockTemplate<TestData>
{
public:
    // Nothing is declared in this class, so it takes neither block call itself; its receives flags
    // then depend on what hangs below it.
    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
    void process (TestData&, std::size_t, ChannelRange) override {}
};

void runBlocks (ProcessBlock& root, int count)
{
    for (int i = 0; i < count; ++i)
    {
        root.beginBlock (16);
        root.endBlock (16);
    }
}

// Builds the log of one block for count rounds. The size 16 has to match the one used in
// runBlocks.
Log blockCalls (const std::string& name, int count)
{
    Log expected;

    for (int i = 0; i < count; ++i)
        expected.insert (expected.end(), { name + " begin 16", name + " end 16" });

    return expected;
}

TEST (ProcessBlock, ABlockDeepBelowPlainOnesGetsEveryBlockCallOnce)
{
    // root { p1 { p2 { hooked } }, p3 }, with the blocks between plain, added in every
    // order: children first, parents first, and the hooked block last of all.
    for (const auto order : { 0, 1, 2 })
    {
        // Adds the order number to a failure message, since the three variants share the checks
        // below.
        SCOPED_TRACE (order);
        Log log;
        auto root = std::make_shared<PlainBlock>();
        auto p1 = std::make_shared<PlainBlock>();
        auto p2 = std::make_shared<PlainBlock>();
        auto p3 = std::make_shared<PlainBlock>();
        auto hooked = makeBlock ("hooked", log);

        if (order == 0)
        {
            // Built from the bottom up: each added child already has the receiver below it, so
            // addChild has to take over what the child brings along.
            p2->addChild (hooked);
            p1->addChild (p2);
            root->addChild (p1);
        }
        else if (order == 1)
        {
            // Built from the top down: the receiver arrives when the links above are in place, so
            // the news has to climb from p2 through p1 to the root.
            root->addChild (p1);
            p1->addChild (p2);
            p2->addChild (hooked);
        }
        else
        {
            p1->addChild (p2);
            root->addChild (p1);
            p2->addChild (hooked);
        }

        root->addChild (p3);
        log.clear();

        runBlocks (*root, 3);

        // Three rounds must give exactly three pairs. A receiver that was noted twice on the way
        // up must not be called twice.
        EXPECT_EQ (log, blockCalls ("hooked", 3));
        // For a plain block these flags mean that something below it takes the call. p3 has
        // nothing below it, so the walk has no reason to enter it.
        EXPECT_TRUE (root->receivesBeginBlock());
        EXPECT_TRUE (p1->receivesEndBlock());
        EXPECT_FALSE (p3->receivesBeginBlock() || p3->receivesEndBlock());
    }
}

TEST (ProcessBlock, EachBlockCallGoesOnlyWhereItIsTaken)
{
    Log log;
    auto root = std::make_shared<PlainBlock>();
    // It logs both calls, so a beginBlock that reached it would show.
    auto endOnly = std::make_shared<RecordingBlock> ("e", log, BufferRequirements { 0, 0 }, false);
    root->addChild (endOnly);
    root->addChild (makeBlock ("both", log));
    log.clear();

    runBlocks (*root, 1);
    // There is no "e begin", although the block would have logged one. In the end call it comes
    // first because it was added first.
    EXPECT_EQ (log, (Log { "both begin 16", "e end 16", "both end 16" }));
    EXPECT_FALSE (endOnly->receivesBeginBlock());
    EXPECT_TRUE (endOnly->receivesEndBlock());
}

/** Takes its end of block on notice, logs it, and then runs its hook once if it has one:
    the place where a display stop asked for on another thread lands in a walk. */
class NoticedBlock final : public ProcessBlockTemplate<TestData>
{
public:
    NoticedBlock (std::string nameToUse, Log& logToUse) : name (std::move (nameToUse)), log (logToUse)
    {
        // Unlike a block that takes every end call, this one is entered for a block only after
        // raiseEndNotice.
        receiveBlockCalls (BlockCalls::endOnNotice);
    }

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
    void process (TestData&, std::size_t, ChannelRange) override {}

    void endBlock (std::size_t n) override
    {
        log.push_back (name + " end " + std::to_string (n));
        ProcessBlock::endBlock (n);

        // The hook is taken out of the member before it is called, so it runs once even if
        // endBlock comes again.
        if (auto hook = std::exchange (onEnd, nullptr))
            hook();
    }

    std::string name;
    Log& log;
    std::function<void()> onEnd;
};

TEST (ProcessBlock, ABlockThatTakesItsEndOnNoticeGetsItOnceInTheBlockAfterEachNotice)
{
    // root { p1 { p2 { noticed } }, hooked }: the plain blocks between are entered only while
    // a notice is raised, and the block that takes every call keeps getting it meanwhile.
    Log log;
    auto root = std::make_shared<PlainBlock>();
    auto p1 = std::make_shared<PlainBlock>();
    auto p2 = std::make_shared<PlainBlock>();
    auto noticed = std::make_shared<NoticedBlock> ("n", log);
    p2->addChild (noticed);
    p1->addChild (p2);
    root->addChild (p1);
    root->addChild (makeBlock ("hooked", log));
    log.clear();

    // The declaration holds without a notice being raised, and p1 counts as a receiver for the
    // same reason. The flags describe what may come, not what is due now.
    EXPECT_TRUE (noticed->declaresEndBlock());
    EXPECT_FALSE (noticed->receivesBeginBlock());
    EXPECT_TRUE (p1->receivesEndBlock());

    // With no notice raised, two rounds pass without an entry from the noticed block.
    runBlocks (*root, 2);
    EXPECT_EQ (log, blockCalls ("hooked", 2));

    log.clear();
    noticed->raiseEndNotice();
    runBlocks (*root, 2);
    // Its end comes before that of "hooked" because p1 was added to the root first. The walk uses
    // the notice up, so the second round leaves it out again.
    EXPECT_EQ (log, (Log { "hooked begin 16", "n end 16", "hooked end 16", "hooked begin 16", "hooked end 16" }));

    // Raised twice before a block: still once.
    log.clear();
    // The notice works as a flag and not as a count, so raising it again before the walk adds
    // nothing.
    noticed->raiseEndNotice();
    noticed->raiseEndNotice();
    root->endBlock (16);
    root->endBlock (16);
    EXPECT_EQ (log, (Log { "n end 16", "hooked end 16", "hooked end 16" }));

    // Raised while it belonged to no tree, it is kept for the first walk once it joins one.
    log.clear();
    p2->removeChild (noticed);
    // With its last receiver gone, p2 passes the change upwards, and p1 stops counting as a
    // receiver too.
    EXPECT_FALSE (p1->receivesEndBlock());
    noticed->raiseEndNotice();
    root->endBlock (16);
    p2->addChild (noticed);
    // The notice was raised while the block was detached, so joining has to mark the path from the
    // root down, or this walk would not find it.
    root->endBlock (16);
    root->endBlock (16);
    EXPECT_EQ (log, (Log { "hooked end 16", "n end 16", "hooked end 16", "hooked end 16" }));
}

TEST (ProcessBlock, ANoticeRaisedWhileTheWalkIsUnderWayReachesItsBlockOnceInThisBlockOrTheNext)
{
    // Inside one sub-tree whose notice the walk has just taken, a notice for a second block is
    // raised from the first one's end of block: before the walk reaches the second (it must
    // get it now) or after it has passed it (it must get it in the next block). Neither is
    // lost, and neither comes twice.
    struct Case
    {
        const char* name;
        bool raiserFirst;
        Log first, second; // the first two blocks' end calls; the third has none
    };

    // With the raiser first, p1 holds a and then p2 { b }: the walk runs a, the hook raises the
    // notice, and p2 is still to come, so b ends in the same block. With p2 first, the walk has
    // already passed it when a runs, so b has to wait for the next block.
    const Case cases[] = {
        { "raised before the walk reaches it", true, { "a end 16", "b end 16" }, {} },
        { "raised after the walk has passed it", false, { "a end 16" }, { "b end 16" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Log log;
        auto root = std::make_shared<PlainBlock>();
        auto p1 = std::make_shared<PlainBlock>();
        auto p2 = std::make_shared<PlainBlock>();
        auto a = std::make_shared<NoticedBlock> ("a", log);
        auto b = std::make_shared<NoticedBlock> ("b", log);
        // b sits one level deeper than a. Its notice has to mark p2 and also mark p1 and the root
        // again, although the walk has already taken their marks for this block.
        p2->addChild (b);

        if (c.raiserFirst)
        {
            p1->addChild (a);
            p1->addChild (p2);
        }
        else
        {
            p1->addChild (p2);
            p1->addChild (a);
        }

        root->addChild (p1);
        // Captures b by reference, which holds because the hook runs inside this same loop pass.
        a->onEnd = [&b] { b->raiseEndNotice(); };
        a->raiseEndNotice();

        Log perBlock[3];

        for (auto& entries : perBlock)
        {
            root->endBlock (16);
            // Takes the entries of this block and leaves the log empty for the next.
            entries = std::exchange (log, {});
        }

        EXPECT_EQ (perBlock[0], c.first);
        EXPECT_EQ (perBlock[1], c.second);
        // A third block with no entries shows that the notice was used up and not delivered twice.
        EXPECT_TRUE (perBlock[2].empty());
    }
}

TEST (ProcessBlock, ARemovedSubTreeNoLongerGetsBlockCalls)
{
    Log log;
    auto root = std::make_shared<PlainBlock>();
    auto middle = std::make_shared<PlainBlock>();
    auto first = makeBlock ("first", log);
    auto second = makeBlock ("second", log);

    root->addChild (middle);
    middle->addChild (first);
    root->addChild (second);
    log.clear();

    middle->removeChild (first);
    runBlocks (*root, 1);
    EXPECT_EQ (log, blockCalls ("second", 1));
    // "first" was the only receiver below middle, so losing it clears both flags there.
    EXPECT_FALSE (middle->receivesBeginBlock() || middle->receivesEndBlock());

    // Added again under another parent, it is reached there.
    root->removeChild (second);
    // "first" now hangs below another receiver. It joins before "second" is added to middle, so
    // the whole sub-tree is taken over at once.
    second->addChild (first);
    middle->addChild (second);
    log.clear();
    runBlocks (*root, 1);
    EXPECT_EQ (log, (Log { "second begin 16", "first begin 16", "second end 16", "first end 16" }));

    log.clear();
    root->removeChild (middle);
    runBlocks (*root, 1);
    EXPECT_TRUE (log.empty());
    // Removing middle takes two receivers away in one step, and the root must be left with none.
    EXPECT_FALSE (root->receivesBeginBlock() || root->receivesEndBlock());
}

TEST (ProcessBlock, AChildThatOutlivesItsParentCanStillTakeChildren)
{
    Log log;
    auto child = std::make_shared<PlainBlock>();

    {
        // The child has an owner outside this scope, so the parent alone is destroyed at its end.
        // The child must not keep a link to it, because adding a receiver below the child sends
        // news upwards.
        auto parent = std::make_shared<PlainBlock>();
        parent->addChild (child);
    }

    // The dead parent is no longer told about the new receiver below the child.
    child->addChild (makeBlock ("late", log));
    log.clear();
    runBlocks (*child, 1);
    EXPECT_EQ (log, blockCalls ("late", 1));
}

TEST (ProcessBlock, ResetAllResetsTheDeepestBlocksFirstAndTheRootLast)
{
    Log log;
    Tree tree (log);

    // Children go before their parent, the opposite of the begin and end calls, so a parent's hook
    // runs when everything below it has been reset.
    tree.root->resetAll();
    tree.root->resetChannelAll (1);

    EXPECT_EQ (log, (Log { "a1 reset", "a2 reset", "a reset", "b reset", "root reset",
                           "a1 resetChannel 1", "a2 resetChannel 1", "a resetChannel 1", "b resetChannel 1",
                           "root resetChannel 1" }));
}

TEST (ProcessBlock, AnUnchangedSampleOffsetDoesNotReachTheChildren)
{
    Log log;
    Tree tree (log);

    tree.a1->setSampleOffset (5);
    // The root already holds 0, so the call ends there and a1 keeps the 5 it was given directly.
    tree.root->setSampleOffset (0);

    EXPECT_EQ (tree.a1->getSampleOffset(), 5u);

    // A real change goes through the whole tree and replaces the 5 in a1 as well.
    tree.root->setSampleOffset (32);

    for (auto* block : tree.all())
        EXPECT_EQ (block->getSampleOffset(), 32u) << block->name;

    // a already holds 32, so its sub-tree is left alone.
    tree.a2->setSampleOffset (7);
    tree.a->setSampleOffset (32);
    EXPECT_EQ (tree.a2->getSampleOffset(), 7u);
}

/** Hands the offset to its children itself, as a block that runs only some of them does. */
class SelectiveBlock final : public ProcessBlockTemplate<TestData>
{
public:
    // Tells the offset walk to set this block's own offset and stop there; its children don't get
    // the new value from the walk.
    SelectiveBlock() { passSampleOffsetWhenRunning(); }

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
    void process (TestData&, std::size_t, ChannelRange) override {}
};

TEST (ProcessBlock, TheOffsetWalkStopsAtABlockThatPassesItWhenRunningAndReachesLateChildren)
{
    Log log;
    auto root = makeBlock ("root", log);
    auto selective = std::make_shared<SelectiveBlock>();
    auto below = makeBlock ("below", log);
    selective->addChild (below);
    root->addChild (selective);

    root->setSampleOffset (64);
    EXPECT_EQ (selective->getSampleOffset(), 64u);
    // Still 0 because the walk ended at its parent. A block of this kind has to pass the offset on
    // itself before it runs a child.
    EXPECT_EQ (below->getSampleOffset(), 0u);

    // A child added now starts from its parent's offset.
    auto late = makeBlock ("late", log);
    root->addChild (late);
    EXPECT_EQ (late->getSampleOffset(), 64u);
}

TEST (ProcessBlock, SetVisualizingRunsEveryHookChildrenFirstEvenWithoutAChange)
{
    Log log;
    Tree tree (log);

    // Visualisation is already off, yet the hooks run. Unlike setSampleOffset, this call has no
    // early return for an unchanged value.
    tree.root->setVisualizing (false);
    EXPECT_EQ (log, (Log { "a1 stopped", "a2 stopped", "a stopped", "b stopped", "root stopped" }));

    log.clear();
    tree.root->setVisualizing (true);
    EXPECT_EQ (log, (Log { "a1 started", "a2 started", "a started", "b started", "root started" }));

    for (auto* block : tree.all())
        EXPECT_TRUE (block->isVisualising()) << block->name;
}

TEST (ProcessBlock, PlayHeadInfoReachesTheWholeSubTree)
{
    Log log;
    Tree tree (log);
    Transport transport;

    tree.root->setPlayHeadInfo (transport.info(), transport.state());

    for (auto* block : tree.all())
    {
        EXPECT_EQ (block->getPlayHeadInfo(), transport.info()) << block->name;
        EXPECT_EQ (block->getPlayHeadState(), transport.state()) << block->name;
    }
}

TEST (ProcessBlock, ATreeSharesOnePoolSizedFromItsTotals)
{
    Log log;
    auto parent = makeBlock ("p", log, { 1, 0 });
    parent->addChild (makeBlock ("c1", log, { 2, 0 }));
    parent->addChild (makeBlock ("c2", log, { 3, 1 }));

    // Siblings can use the same buffers one after the other, so the largest need counts and not
    // the sum. The parent's own need is added: 1 + max (2, 3) = 4 buffers and 0 + max (0, 1) = 1
    // array.
    EXPECT_EQ (parent->getTotalBufferRequirements(), (BufferRequirements { 4, 1 }));

    parent->ensureBufferPool();

    for (const auto& child : parent->getChildren())
        EXPECT_EQ (child->getBufferPool(), parent->getBufferPool());

    // The first requirement is the number of buffers and the second the number of buffer arrays,
    // both taken from the totals of the tree.
    EXPECT_EQ (parent->getBufferPool()->getBuffers().size(), 4u);
    EXPECT_EQ (parent->getBufferPool()->getBufferArrays().size(), 1u);
}

//==============================================================================
enum class BusKind
{
    none,
    constant,
    sharedBuffer,
    channelBuffers
};

struct DefaultRangeCase
{
    BusKind bus;
    std::size_t numChannels;
    // Channels that process is expected to visit, in order.
    std::vector<std::size_t> visited;
};

TEST (ProcessBlock, DefaultChannelRangeFollowsTheDecidingBus)
{
    float samples[4] {};
    // Every entry points at the same samples, because this test looks at which channels are
    // visited and not at their contents.
    float* channels[3] { samples, samples, samples };

    // Without a bus, or with channel buffers, the block runs once per prepared channel, so 0
    // channels means no run. A constant or a shared buffer is the same for all channels, so it
    // runs once for channel 0, even with 0 channels prepared.
    const std::vector<DefaultRangeCase> cases {
        { BusKind::none, 0, {} },
        { BusKind::none, 1, { 0 } },
        { BusKind::none, 3, { 0, 1, 2 } },
        { BusKind::constant, 0, { 0 } },
        { BusKind::constant, 1, { 0 } },
        { BusKind::constant, 3, { 0 } },
        { BusKind::sharedBuffer, 0, { 0 } },
        { BusKind::sharedBuffer, 2, { 0 } },
        { BusKind::channelBuffers, 0, {} },
        { BusKind::channelBuffers, 1, { 0 } },
        { BusKind::channelBuffers, 3, { 0, 1, 2 } },
    };

    for (const auto& testCase : cases)
    {
        Log log;
        RecordingBlock block ("x", log);
        block.prepare (testCase.numChannels, 48000.0f);
        log.clear();

        TestData data (testCase.bus != BusKind::none);
        data.output.value = 0.5f;

        if (testCase.bus == BusKind::sharedBuffer)
            data.output.buffer = samples;

        if (testCase.bus == BusKind::channelBuffers)
            data.output.channelBuffers = channels;

        // No range is given, so the block has to derive one from the bus and its channel count.
        block.processChild (data, 4);

        Log expected;

        for (auto channel : testCase.visited)
            expected.push_back ("x process " + std::to_string (channel) + " 4");

        EXPECT_EQ (log, expected) << "bus kind " << (int) testCase.bus << ", " << testCase.numChannels << " channels";
    }
}

struct GivenRangeCase
{
    ChannelRange range;
    std::vector<std::size_t> visited;
};

TEST (ProcessBlock, AGivenRangeIsVisitedInItsDirectionWithoutWrapping)
{
    // The largest channel index there is. A loop that counts up while channel <= last would wrap
    // to 0 here and never end.
    constexpr auto top = std::numeric_limits<std::size_t>::max();

    // Both ends are included, and a range whose first lies above its last is empty in either
    // direction. { 1, 3, true } visits 3, 2, 1. A reversed range down to 0 has to stop there,
    // since an unsigned index would wrap to the top.
    const std::vector<GivenRangeCase> cases {
        { { 0, 1, false }, { 0, 1 } },
        { { 0, 1, true }, { 1, 0 } },
        { { 0, 0, true }, { 0 } },
        { { 0, 0, false }, { 0 } },
        { { 1, 3, true }, { 3, 2, 1 } },
        { { 2, 1, false }, {} },
        { { 2, 1, true }, {} },
        { { top - 1, top, false }, { top - 1, top } },
    };

    for (const auto& testCase : cases)
    {
        std::vector<std::size_t> visited;
        testCase.range.forEach ([&] (std::size_t channel) { visited.push_back (channel); });
        EXPECT_EQ (visited, testCase.visited) << testCase.range.first << ".." << testCase.range.last << " reverse "
                                              << testCase.range.reverse;
    }

    // processChild passes a given range unchanged, whatever the bus says.
    Log log;
    RecordingBlock block ("x", log);
    block.prepare (4, 48000.0f);
    log.clear();

    TestData data (false);
    // Four channels are prepared and no bus decides, so the default would visit 0 to 3. The log
    // must show 1 and 0 instead.
    block.processChild (data, 8, ChannelRange { 0, 1, true });

    EXPECT_EQ (log, (Log { "x process 1 8", "x process 0 8" }));
}

//==============================================================================
/** A record with an in/out bus and a member of its own that the container must keep. */
class InOutData final : public BlockDataWithInOut
{
public:
    float ownSetting = 0.0f;
};

TEST (ProcessBlockContainer, CopiesTheInputIntoTheInOutBusAndRunsTheBlock)
{
    Log log;
    auto block = std::make_shared<RecordingBlockOf<InOutData>> ("fx", log);
    // The inner block works on another record type, which the tree allows. It is not run by its
    // parent here, so it appears in the log for resets alone.
    block->addChild (makeBlock ("inner", log));
    block->prepare (2, 48000.0f);
    log.clear();

    InOutData data;
    data.ownSetting = 7.0f;

    float left[8] {}, right[8] {};
    float* channels[2] { left, right };
    // Built from plain pointers to the record and the block, so both have to exist while the
    // container is in use.
    ProcessBlockContainer<InOutData> container (&data, block.get());
    // The calls go through the base class, which does not name the record type; the container
    // supplies the matching record.
    ProcessBlockContainerBase& base = container;

    // All four fields of the input must arrive in the in/out bus. With channel buffers and no
    // range given, the block runs for both prepared channels.
    base.process (ValueContainer (0.25f, left, channels, 3), 5, std::nullopt);

    EXPECT_EQ (block->lastData, &data);
    EXPECT_EQ (data.inOut.value, 0.25f);
    EXPECT_EQ (data.inOut.buffer, left);
    EXPECT_EQ (data.inOut.channelBuffers, channels);
    EXPECT_EQ (data.inOut.sampleOffset, 3u);
    EXPECT_EQ (data.ownSetting, 7.0f);
    EXPECT_EQ (log, (Log { "fx process 0 5", "fx process 1 5" }));

    log.clear();
    // This input has no channel buffers, so the bus must lose those of the previous call. If they
    // stayed, the block would run for two channels instead of one.
    base.process (ValueContainer (0.5f, left), 5, std::nullopt);
    EXPECT_EQ (log, (Log { "fx process 0 5" }));

    log.clear();
    // A constant alone would run channel 0 once; the given range overrides that and its direction
    // is kept.
    base.process (ValueContainer (0.5f), 5, ChannelRange { 0, 1, true });
    EXPECT_EQ (log, (Log { "fx process 1 5", "fx process 0 5" }));

    log.clear();
    base.reset();
    base.resetChannel (1);
    base.setSampleOffset (16);
    EXPECT_EQ (log, (Log { "inner reset", "fx reset", "inner resetChannel 1", "fx resetChannel 1" }));
    EXPECT_EQ (block->getChildren()[0]->getSampleOffset(), 16u);
}

TEST (ProcessBlockContainer, AnUnpreparedBlockIsNotRunOverEveryChannel)
{
    Log log;
    RecordingBlockOf<InOutData> block ("fx", log);
    InOutData data;
    float left[4] {};
    float* channels[1] { left };

    // Channel buffers are visited up to the prepared channel count, which is still 0 here, so
    // nothing runs.
    ProcessBlockContainer<InOutData> (&data, &block).process (ValueContainer (0.0f, nullptr, channels), 4, std::nullopt);
    // A container without a block must do nothing when it is run.
    ProcessBlockContainer<InOutData> (&data, nullptr).process (ValueContainer (0.0f), 4, std::nullopt);

    EXPECT_TRUE (log.empty());
}

//==============================================================================
/** 1000 / (max (t, 0.01) x rate) limited to 1, with 1 for a time of 0, in double precision. */
double referenceCoefficient (double timeMs, double sampleRate)
{
    // A time of 0 asks for no smoothing and is answered before the lower limit applies. At 48 kHz
    // the limit would give the same 1, since 1000 / (0.01 x 48000) is about 2.08, but above 100
    // kHz it would fall below 1.
    if (timeMs == 0.0)
        return 1.0;

    return std::min (1.0, 1000.0 / (std::max (timeMs, 0.01) * sampleRate));
}

TEST (ProcessBlock, TimeToCoefficientOfASingleTime)
{
    struct Case
    {
        float timeMs;
        float sampleRate;
        double expected;
    };

    // 100 ms at 48 kHz is 4800 samples, so the coefficient is 1 / 4800. Where the formula would
    // exceed 1, as for 0.001 ms, it is limited to 1, and a rate of 0 must also end at 1.
    const std::vector<Case> cases {
        { 0.0f, 48000.0f, 1.0 },
        { 100.0f, 48000.0f, 1000.0 / 4800000.0 },
        { 1.0f, 44100.0f, 1000.0 / 44100.0 },
        { 0.001f, 48000.0f, 1.0 },      // shorter than a sample: no smoothing
        { -5.0f, 48000.0f, 1.0 },       // raised to 0.01 ms
        { 100.0f, 0.0f, 1.0 },          // unprepared block
    };

    for (const auto& testCase : cases)
    {
        Log log;
        RecordingBlock block ("x", log);
        // The conversion uses the rate given to prepare, so each case prepares its own block.
        block.prepare (2, testCase.sampleRate);

        float destination[6];
        std::fill (std::begin (destination), std::end (destination), -1.0f);
        block.timeToCoefficient (ValueContainer (testCase.timeMs), destination, 1, 5);

        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (destination[i], testCase.expected, testCase.expected * 1.0e-6) << testCase.timeMs << " ms";

        EXPECT_EQ (destination[5], -1.0f) << "wrote past n";
    }
}

TEST (ProcessBlock, TimeToCoefficientReadsBuffersFromTheSampleOffset)
{
    constexpr float rate = 48000.0f;
    Log log;
    RecordingBlock block ("x", log);
    block.prepare (2, rate);

    // The 9s lie outside the five samples read from offset 2, so a wrong offset would show. The 0
    // and 0.005 inside that window test the lower limit of 0.01 ms.
    float shared[8] { 9.0f, 9.0f, 0.0f, 0.005f, 1.0f, 100.0f, 1000.0f, 9.0f };
    float left[8] { 9.0f, 9.0f, 9.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f };
    float right[8] { 9.0f, 9.0f, 9.0f, 0.02f, 0.5f, 50.0f, 500.0f, 5000.0f };
    float* channels[2] { left, right };

    struct Case
    {
        ValueContainer times;
        std::size_t channel;
        // First sample that should be read, with the offset already added.
        const float* expectedFrom;
    };

    // The third case sets the shared buffer and the channel buffers together; the left channel
    // must win. The second reads the shared buffer for channel 1 and expects the same samples as
    // channel 0.
    const std::vector<Case> cases {
        { ValueContainer (0.0f, shared, nullptr, 2), 0, shared + 2 },
        { ValueContainer (0.0f, shared, nullptr, 2), 1, shared + 2 },
        { ValueContainer (0.0f, shared, channels, 3), 0, left + 3 },
        { ValueContainer (0.0f, nullptr, channels, 3), 1, right + 3 },
    };

    for (const auto& testCase : cases)
    {
        float destination[5] {};
        block.timeToCoefficient (testCase.times, destination, testCase.channel, 5);

        for (int i = 0; i < 5; ++i)
        {
            // Buffers count a time of 0 as 0.01 ms: only the single-value form treats 0 as "no smoothing".
            const auto t = std::max ((double) testCase.expectedFrom[i], 0.01);
            // The time is at least 0.01 by now, so the helper's special case for 0 is not reached.
            // A sample of 0.5 ms gives 1000 / (0.5 x 48000), about 0.0417.
            const auto expected = referenceCoefficient (t, rate);
            EXPECT_NEAR (destination[i], expected, expected * 1.0e-6) << "channel " << testCase.channel << " sample " << i;
        }
    }
}

} // namespace
} // namespace Zenket::DSP
