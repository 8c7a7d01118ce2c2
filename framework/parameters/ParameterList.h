#pragma once

#include "framework/dsp/BufferPool.h"
#include "framework/dsp/HistoryManager.h"
#include "framework/parameters/Parameter.h"
#include "framework/dsp/ParameterId.h"
#include "framework/parameters/ParameterListUser.h"
#include "framework/parameters/StringArrayParameter.h"
#include "framework/parameters/StringParameter.h"
#include "framework/parameters/VisibilityCondition.h"
#include "framework/dsp/Visualizable.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Zenket::DSP
{

/** A rule that keeps the values of several parameters related (ordered, equal or
    exclusive) while its condition holds. The DSP core reads and enforces the rules. */
struct ParameterLink
{
    enum Mode : std::int32_t
    {
        ordered = 0,
        sameValue = 1,
        exclusive = 2
    };

    virtual ~ParameterLink() = default;

    std::vector<ParameterId> members;

    /** Of the same type as the design's conditions; an unset, empty group always holds. */
    UI::VisibilityConditionGroup condition;

    std::int32_t mode = ordered;
};

/** One group of sub-pages of the design: its id and the titles of its pages. */
struct PageGroup
{
    ParameterId id;
    std::vector<std::string> titles;
};

//==============================================================================
/** Owns every parameter of the plug-in and indexes it by index, by name and in sublists
    by role.

    Registration and lookups by name run on the message thread while the plug-in is built;
    afterwards the set of parameters never changes, so the by-index tables and sublists are
    read from any thread without locks. The visualisers of the continuous values are
    registered once, at registration; whether one displays is its own atomic state, so the
    audio thread starts and stops displays without touching any container.
*/
class ParameterList : public Visualizable::Listener,
                      public BufferPoolUser<float>,
                      public HistoryUser,
                      public ParameterValueSource
{
public:
    explicit ParameterList (std::size_t count);
    ~ParameterList() override;

    ParameterList (const ParameterList&) = delete;
    ParameterList& operator= (const ParameterList&) = delete;

    /** Takes ownership and files the parameter under its id's index, its name and its
        sublists. An index outside the list raises std::out_of_range, an index already taken
        std::invalid_argument, each before anything changes. A second parameter with a name
        already registered keeps the first under that name. */
    ParameterBase& addParameter (std::unique_ptr<ParameterBase> parameter);

    /** The same for page selectors and other parameters the host never sees: no history,
        no value registration, no regular sublist. */
    ParameterBase& addSystemParameter (std::unique_ptr<ParameterBase> parameter);

    /** One system choice parameter "PageSelector<index>" per group of at least two pages. */
    void addPageParameters (const std::vector<PageGroup>& groups);

    /** Offers a modulation source name to every source chooser, now and later. */
    void addModulationSource (std::string name);

    /** Adds a rule the DSP core enforces. */
    void addLink (std::unique_ptr<ParameterLink> link);

    /** Registers a visualiser that does not belong to a parameter (a modulator, a node, a
        block's display) and becomes its listener. Any thread; false when the registry is
        full. */
    bool registerVisualizable (Visualizable& visualizable);

    /** Takes a visualiser out before its owner goes away. Any thread, not during a block. */
    bool unregisterVisualizable (Visualizable& visualizable);

    /** Room for every value's display and as many again, plus some, for modulators, nodes
        and block displays. */
    static std::size_t getVisualizerCapacity (std::size_t count) noexcept { return 2 * count + 64; }

    /** Null for a name that is not registered. The name is the part after "::". Looked up
        without building a string, so the host bridge may call it on the audio thread. */
    ParameterBase* getParameter (std::string_view name) const;

    /** The numeric parameter at the id's index, or null when the entry is empty or not
        numeric; an index outside the list raises std::out_of_range. */
    Parameter* getParameter (ParameterId id) const;

    /** The same for string-array parameters. */
    StringArrayParameter* getStringArrayParameter (ParameterId id) const;

    /** The block value of the numeric parameter at id's index, for voice; the constant 0
        for an entry without a numeric parameter. An index outside the list raises
        std::out_of_range. */
    ValueContainer getBlockValue (ParameterId id, VoiceKey voice) override;
    void readBlockValue (ParameterId id, VoiceKey voice, BlockParameterBase& target) override;
    Generations getGenerations() const noexcept override
    {
        return { true, valuesPreparedGeneration, continuousValuesGeneration, visitedSetGeneration };
    }
    const bool* getVisitedFlag (ParameterId id) const override;
    ParameterValue* findValueObject (ParameterId id) const override;

    //==============================================================================
    void prepareValues (std::size_t numChannels, double sampleRate);

    /** Audio thread: begins a sub-block of numSamples at offset in the host block for the
        values that changed since the last block and for those still ramping, per channel
        or displayed; every other value reads as its settled constant. */
    void beginBlockValues (std::size_t numSamples, std::size_t offset = 0)
    {
        // Here, so a block at rest (nothing marked, nothing ramping) costs two loads and no call.
        if (hasValuesToBegin())
            beginVisitedValues (numSamples, offset);
    }

    void endBlockValues (std::size_t numSamples)
    {
        if (hasValuesToEnd())
            endVisitedValues (numSamples);
    }

    /** Whether beginBlockValues and endBlockValues have work: a caller that finds none may
        leave their calls out. Audio thread. */
    bool hasValuesToBegin() const noexcept { return changeMarks.mayHaveMarks() || ! visitedValues.empty(); }
    bool hasValuesToEnd() const noexcept { return ! visitedValues.empty(); }

    /** Audio thread, before the display hand-over: the visited values post what they held
        back for a later reader that did not come. */
    void postHeldBackDisplays()
    {
        for (auto* value : visitedValues)
            value->postHeldBackDisplay();
    }

    /** Audio thread (or while no block runs): every glide under way stands at its target,
        as the values of a fresh instance do. No value changes. */
    void resetValues() noexcept;

    /** The values the current block visits (audio thread; for tests and measurements). */
    std::size_t getNumVisitedValues() const noexcept { return visitedValues.size(); }

    /** Audio thread: moves on whenever what a continuous value reads as may have changed (a
        block that visits any value, the block after one, a prepare or reset). While it stands
        still every continuous value reads the same constant as before, so a reader may keep
        what it read. */
    std::uint64_t getContinuousValuesGeneration() const noexcept { return continuousValuesGeneration; }

    /** Audio thread: moves on with every prepare and reset of the values. While it stands
        still, a continuous value reads differently from one block to the next only while
        the list visits it, and once more in the block after its last visit. */
    std::uint64_t getValuesPreparedGeneration() const noexcept { return valuesPreparedGeneration; }

    //==============================================================================
    /** A start registers a visualiser that is not yet a member; a reported stop keeps it. */
    void addVisualizable (Visualizable* visualizable) override;
    void removeVisualizable (Visualizable* visualizable) override;
    void visualizableStarted (Visualizable* visualizable) override { activeVisualizers.visualizableStarted (visualizable); }
    void visualizableStopRequested (Visualizable* visualizable) override { activeVisualizers.visualizableStopRequested (visualizable); }

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
    void bufferPoolWillUpdate() override {}
    void bufferPoolUpdated() override {}

    //==============================================================================
    std::size_t getCount() const noexcept { return count; }
    const std::vector<Parameter*>& getParameters() const noexcept { return parameters; }
    const std::vector<Parameter*>& getExposedParameters() const noexcept { return exposedParameters; }
    const std::vector<Parameter*>& getHiddenParameters() const noexcept { return hiddenParameters; }
    const std::vector<Parameter*>& getModulationDestinations() const noexcept { return modulationDestinations; }

    /** Every registered visualiser; forEachActive visits those that display. */
    const VisualizableRegistry& getActiveVisualizers() const noexcept { return activeVisualizers; }
    VisualizableRegistry& getActiveVisualizers() noexcept { return activeVisualizers; }

    const std::vector<StringParameter*>& getStringParameters() const noexcept { return stringParameters; }
    const std::vector<StringArrayParameter*>& getStringArrayParameters() const noexcept { return stringArrayParameters; }
    const std::vector<Parameter*>& getSystemParameters() const noexcept { return systemParameters; }
    const std::vector<StringParameter*>& getSystemStringParameters() const noexcept { return systemStringParameters; }
    const std::vector<SourceParameter*>& getSourceParameters() const noexcept { return sourceParameters; }
    const std::vector<DestinationParameter*>& getDestinationParameters() const noexcept { return destinationParameters; }
    const std::vector<std::string>& getModulationSourceNames() const noexcept { return modulationSourceNames; }
    const std::vector<std::unique_ptr<ParameterLink>>& getLinks() const noexcept { return links; }
    const std::vector<std::unique_ptr<ParameterBase>>& getParametersByIndex() const noexcept { return parametersByIndex; }
    const std::vector<std::unique_ptr<ParameterBase>>& getSystemParametersByIndex() const noexcept { return systemParametersByIndex; }

private:
    static std::size_t checkedSlot (const std::vector<std::unique_ptr<ParameterBase>>& table, const ParameterBase& parameter);
    void addName (ParameterBase& parameter);
    void registerNumeric (Parameter& parameter);

    std::vector<Parameter*> parameters;
    std::vector<Parameter*> exposedParameters;
    std::vector<Parameter*> hiddenParameters;
    std::vector<Parameter*> modulationDestinations;
    VisualizableRegistry activeVisualizers;
    std::vector<StringParameter*> stringParameters;
    std::vector<StringArrayParameter*> stringArrayParameters;
    std::vector<Parameter*> systemParameters;
    std::vector<StringParameter*> systemStringParameters;
    std::vector<SourceParameter*> sourceParameters;
    std::vector<DestinationParameter*> destinationParameters;
    // The names every chooser that starts with the first chooser's entries shares; made when
    // the first chooser registers, and only grown while parameters register.
    ChoiceList destinationNames;
    ChoiceList::Entries destinationFirstEntries;
    bool destinationNamesMade = false;
    std::vector<std::string> modulationSourceNames;
    std::map<std::string, ParameterBase*, std::less<>> parametersByName;
    std::vector<std::unique_ptr<ParameterLink>> links;
    std::vector<std::unique_ptr<ParameterBase>> parametersByIndex;
    std::vector<std::unique_ptr<ParameterBase>> systemParametersByIndex;

    // The numeric entries of parametersByIndex, so the audio thread looks values up without
    // a dynamic cast.
    std::vector<Parameter*> numericByIndex;

    void beginVisitedValues (std::size_t numSamples, std::size_t offset);
    void endVisitedValues (std::size_t numSamples);

    // Only continuous values have work per block. A change marks its value; the audio thread
    // takes the marks and visits those values until they settle again.
    std::vector<ContinuousParameterValue*> continuousValues;
    std::vector<ContinuousParameterValue*> visitedValues;
    ValueChangeMarks changeMarks;
    std::uint64_t continuousValuesGeneration = 0;
    std::uint64_t visitedSetGeneration = 0;
    std::uint64_t valuesPreparedGeneration = 0;

    std::size_t count = 0;
};

} // namespace Zenket::DSP
