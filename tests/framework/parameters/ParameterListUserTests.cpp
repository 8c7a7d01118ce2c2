/*
 * Tests how a ParameterListUser tree passes its parameter list, voice and sample offset from
 * parent to children, and how a user combines the three in a read. FakeList is the value source
 * and logs the id and voice of each lookup, so a test can check the question asked as well as the
 * answer. Setters are called on the root and the results read further down. The later tests pin
 * the rule that an unchanged offset or voice ends the walk, which holds together only because a
 * joining child takes its parent's current state.
 */
#include "framework/parameters/ParameterListUser.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Zenket::DSP
{
namespace
{

/** Hands out a fixed block value and notes every lookup. */
struct FakeList : ParameterValueSource
{
    struct Lookup
    {
        ParameterId id;
        VoiceKey voice;
    };

    ValueContainer getBlockValue (ParameterId id, VoiceKey voice) override
    {
        lookups.push_back ({ id, voice });
        // The tests set offsets such as 32 and expect exactly those in sampleOffset, so the 99
        // given here must be replaced by the user's own offset.
        return ValueContainer (0.5f, samples, channels, 99);
    }

    float samples[4] {};
    // Points into this same object, so a copied FakeList would still refer to the first one's
    // samples. The tests share one instance through a shared_ptr instead.
    float* channels[1] { samples };
    std::vector<Lookup> lookups;
};

/** root { child { grandchild } } */
struct Users
{
    // A parent keeps plain pointers to its children, so a Users object must stay where it was
    // built.
    Users()
    {
        child.addParameterListUser (grandchild);
        root.addParameterListUser (child);
    }

    ParameterListUser root, child, grandchild;
};

TEST (ParameterListUser, ReadsTheBlockValueAtItsOwnVoiceAndSampleOffset)
{
    auto list = std::make_shared<FakeList>();
    ParameterListUser user;
    user.setParameterList (list);

    // Only the addresses matter: both ints hold 0, yet they are two different voice keys.
    int voiceA = 0, voiceB = 0;
    user.setVoice (&voiceA, 3);
    user.setParameterSampleOffset (32);

    const auto value = user.getParameterValue (ParameterId::of (7));
    // An explicit voice replaces the user's own for this one lookup, while the sample offset still
    // comes from the user.
    const auto forVoiceB = user.getParameterValue (ParameterId::of (8), &voiceB);

    EXPECT_EQ (value.value, 0.5f);
    EXPECT_EQ (value.buffer, list->samples);
    EXPECT_EQ (value.channelBuffers, list->channels);
    EXPECT_EQ (value.sampleOffset, 32u);

    ASSERT_EQ (list->lookups.size(), 2u);
    EXPECT_EQ (list->lookups[0].id, ParameterId::of (7));
    EXPECT_EQ (list->lookups[0].voice, &voiceA);
    EXPECT_EQ (list->lookups[1].id, ParameterId::of (8));
    EXPECT_EQ (list->lookups[1].voice, &voiceB);
    EXPECT_EQ (forVoiceB.sampleOffset, 32u);
}

TEST (ParameterListUser, ARecordMemberReadsWhatTheBlockValueGivesAtItsOwnVoiceAndOffset)
{
    auto list = std::make_shared<FakeList>();
    ParameterListUser user;
    user.setParameterList (list);

    int voice = 0;
    user.setVoice (&voice, 1);
    user.setParameterSampleOffset (32);

    BlockParameter<1> member;
    // Read before getParameterValue, so lookups[0] below belongs to the member and shows that it
    // was read with the user's voice.
    user.readParameterValue (member, ParameterId::of (5));
    const auto value = user.getParameterValue (ParameterId::of (5));

    EXPECT_TRUE (member.hasValue);
    EXPECT_EQ (member.getKind(), 1);
    EXPECT_EQ (member.value, value.value);
    EXPECT_EQ (member.buffer, value.buffer);
    EXPECT_EQ (member.channelBuffers, value.channelBuffers);
    EXPECT_EQ (member.sampleOffset, 32u);

    ASSERT_EQ (list->lookups.size(), 2u);
    EXPECT_EQ (list->lookups[0].id, ParameterId::of (5));
    EXPECT_EQ (list->lookups[0].voice, &voice);
}

TEST (ParameterListUser, WithoutAListReadsZero)
{
    const ParameterListUser user;
    const auto value = user.getParameterValue (ParameterId::of (0));

    EXPECT_TRUE (value.isConstant());
    EXPECT_EQ (value.value, 0.0f);

    // What a member held before is replaced, not kept.
    float stale = 1.0f;
    BlockParameter<1> member (0.25f, false);
    member.buffer = &stale;
    user.readParameterValue (member, ParameterId::of (0));

    EXPECT_TRUE (member.hasValue);
    EXPECT_TRUE (member.isConstant());
    EXPECT_EQ (member.value, 0.0f);
}

TEST (ParameterListUser, TheListVoiceAndOffsetReachTheGrandchildren)
{
    Users users;
    auto list = std::make_shared<FakeList>();
    int voice = 0;

    users.root.setParameterList (list);
    users.root.setVoice (&voice, 2);
    users.root.setParameterSampleOffset (64);

    // Only the root was set. The grandchild is two links down, so this fails if a setter stops at
    // direct children.
    for (const auto* user : { &users.root, &users.child, &users.grandchild })
    {
        EXPECT_EQ (user->getParameterList(), list);
        EXPECT_EQ (user->getVoice(), &voice);
        EXPECT_EQ (user->getVoiceIndex(), 2u);
        EXPECT_EQ (user->getParameterSampleOffset(), 64u);
    }
}

TEST (ParameterListUser, AChildAddedLaterReceivesTheListWithItsSubTree)
{
    auto list = std::make_shared<FakeList>();
    ParameterListUser root, child, grandchild;
    child.addParameterListUser (grandchild);

    // The list is set while the child is still apart, so it can only arrive through
    // addParameterListUser, which has to carry it on to the grandchild too.
    root.setParameterList (list);
    root.addParameterListUser (child);

    EXPECT_EQ (child.getParameterList(), list);
    EXPECT_EQ (grandchild.getParameterList(), list);
    // Only direct children are listed; the grandchild is reached through the child.
    EXPECT_EQ (root.getParameterListUsers(), (std::vector<ParameterListUser*> { &child }));
}

TEST (ParameterListUser, AnUnchangedOffsetStopsAndAChildAddedLaterTakesTheCurrentOne)
{
    Users users;
    users.root.setParameterSampleOffset (32);

    // The child was moved on its own; the root already holds 32, so the walk stops there.
    users.child.setParameterSampleOffset (5);
    users.root.setParameterSampleOffset (32);
    EXPECT_EQ (users.child.getParameterSampleOffset(), 5u);
    EXPECT_EQ (users.grandchild.getParameterSampleOffset(), 5u);

    // 48 differs from the root's 32, so the walk runs again and overwrites the 5 that the child
    // had set for itself.
    users.root.setParameterSampleOffset (48);

    for (const auto* user : { &users.root, &users.child, &users.grandchild })
        EXPECT_EQ (user->getParameterSampleOffset(), 48u);

    // A child joining now starts from 48, so the next unchanged 48 leaves nothing behind.
    ParameterListUser late;
    users.child.addParameterListUser (late);
    users.root.setParameterSampleOffset (48);
    EXPECT_EQ (late.getParameterSampleOffset(), 48u);
}

TEST (ParameterListUser, AnUnchangedVoiceStopsAndAChildAddedLaterTakesTheCurrentOne)
{
    Users users;
    int voiceA = 0, voiceB = 0;
    users.root.setVoice (&voiceA, 1);

    // Moves the lower two users to voiceB while the root keeps voiceA with index 1. Repeating that
    // pair on the root is no change, so the grandchild stays at voiceB.
    users.child.setVoice (&voiceB, 2);
    users.root.setVoice (&voiceA, 1);
    EXPECT_EQ (users.grandchild.getVoice(), &voiceB);

    // The same key with another index is a change.
    users.root.setVoice (&voiceA, 3);

    for (const auto* user : { &users.root, &users.child, &users.grandchild })
    {
        EXPECT_EQ (user->getVoice(), &voiceA);
        EXPECT_EQ (user->getVoiceIndex(), 3u);
    }

    ParameterListUser late;
    // Joins at the bottom of the tree, so the voice and index come from the grandchild, which got
    // them from the root's last walk.
    users.grandchild.addParameterListUser (late);
    EXPECT_EQ (late.getVoice(), &voiceA);
    EXPECT_EQ (late.getVoiceIndex(), 3u);
}

/** Hands the offset to its children itself, as a user that runs only some of them does. */
class SelectiveUser final : public ParameterListUser
{
public:
    SelectiveUser() { passParameterSampleOffsetWhenRunning(); }
};

TEST (ParameterListUser, AUserThatRunsItsChildrenItselfKeepsTheWalkFromThem)
{
    ParameterListUser root, below;
    SelectiveUser selective;
    selective.addParameterListUser (below);
    root.addParameterListUser (selective);

    // The walk reaches the selective user, which takes 64 for itself and goes no further. The user
    // below therefore keeps its initial 0 until its parent hands the offset on.
    root.setParameterSampleOffset (64);

    EXPECT_EQ (selective.getParameterSampleOffset(), 64u);
    EXPECT_EQ (below.getParameterSampleOffset(), 0u);
}

} // namespace
} // namespace Zenket::DSP
