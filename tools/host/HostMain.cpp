// varne-host: loads the VST3 bundle like a DAW and drives it from the command line.

#include "tools/host/EditorCapture.h"
#include "tools/host/EditorCost.h"
#include "tools/host/InstanceBench.h"
#include "tools/host/PluginHost.h"
#include "tools/host/SignalFiles.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <numeric>
#include <vector>

namespace
{

// Printed to standard output for --help and to standard error after a rejected command line. It is
// plain text with no link to parse, so an option or default changed there or in Options has to be
// changed here too.
const char* const usage = R"(usage: varne-host [options]
  --plugin PATH        VST3 bundle (default: ~/.vst3/ZENKET Varne.vst3)
  --info               list buses, latency, tail and parameters
  --rate HZ            sample rate (default 48000)
  --block N            block size, 1 to 4096 (default 512)
  --channels N         main bus channel count, input and output (default 2)
  --input-channels N   main input bus channel count (default: --channels)
  --output-channels N  main output bus channel count (default: --channels)
  --signal DESC        sine:FREQ, noise (plus or minus 0.5), noise:PEAK (noise:1 is full
                       scale), drums, impulse or silence (default sine:440)
  --input FILE.wav     process a WAV file instead of a generated signal
  --seconds S          length of the generated signal (default 1)
  --output FILE.wav    write the processed audio
  --set ID=VALUE       set a parameter to a normalised value 0 to 1 (repeatable); ID is the
                       parameter's id (e.g. DryWet, Feedback, PingPongState) or its name;
                       a VALUE that is not a number is the text the parameter shows (a
                       stepped one takes the step showing it: Lfo1Destination1=Feedback)
  --load-state FILE    restore a state blob saved with --save-state before processing
  --load-json FILE     restore a plug-in state written as JSON text (the plug-in's own
                       state document) before processing
  --save-state FILE    save the state blob after processing
  --time-creation N    after loading, create, lay out and prepare N more instances one at a
                       time (the module stays loaded) and report the time each took
  --instances N        after processing, create, lay out and prepare N more instances kept
                       alive, with the same --set values, then run the signal through all
                       of them at once; report creation times, resident memory per instance
                       and the CPU time per instance
  --editor-screenshot FILE.png
                       after processing, open the plug-in's editor in a window, run the
                       message loop for a while and write a capture of the window (needs a
                       display: under a virtual one where there is none)
  --editor-ms N        how long the editor runs before the capture (default 800, at least 500)
  --editor-cost S      after processing, open the editor in a window, let it settle for a
                       second, then measure S seconds: GL frames a second, the process's CPU
                       and the message thread's largest delay for a posted message, while an
                       audio thread processes noise in real time (needs a display)
  --no-audio           with --editor-cost: no audio thread
  --editor-unmapped    with --editor-cost: the window is unmapped after the first second
  --editor-settle MS   with --editor-cost: how long the editor runs first (default 1000)
)";

// What the command line asks for, with the values that hold when an option is absent. A
// default-constructed File means that the option was not given, and run compares against that to
// decide which steps to take.
struct Options
{
    juce::File plugin = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                            .getChildFile(".vst3/ZENKET Varne.vst3");
    bool info = false;
    double rate = 48000.0;
    int block = 512;
    int channels = 2;
    int inputChannels = 0; // 0: as `channels`
    int outputChannels = 0;
    juce::String signal = "sine:440";
    juce::File input, output, loadState, loadJson, saveState, editorScreenshot;
    bool help = false;
    double seconds = 1.0;
    int creations = 0;
    int instances = 0;
    // Keeps one value for each ID in the order first given; a later --set of the same ID replaces
    // the earlier value.
    juce::StringPairArray sets;
    int editorMs = 800;
    // 0 leaves the measurement out; parse raises a given value to at least 0.1.
    double editorCostSeconds = 0.0;
    bool editorCostAudio = true;
    bool editorUnmapped = false;
    double editorSettleMs = 1000.0;
};

// Fills options from the arguments and checks them once all are read. It returns false with error
// set at the first argument it cannot take. --help only sets a flag, so the remaining arguments
// are still checked and a bad one takes precedence over the help text.
bool parse(int argc, char** argv, Options& options, juce::String& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        // Takes the following argument as the option's value and moves i past it, so the loop does
        // not read it as an option. The value is taken as it stands, even when it begins with
        // dashes.
        auto next = [&](juce::String& value) {
            if (i + 1 >= argc)
            {
                error = "missing value after " + arg;
                return false;
            }
            value = juce::String(argv[++i]);
            return true;
        };
        juce::String value;
        // Resolves a relative path against the working directory; an absolute path is used
        // unchanged.
        auto cwdFile = [](const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile(path); };

        // next runs only once the name before it has matched. When it finds no value the chain
        // falls through to the last else, which leaves the message already in error in place.
        if (arg == "--info")
            options.info = true;
        else if (arg == "--plugin" && next(value))
            options.plugin = cwdFile(value);
        else if (arg == "--rate" && next(value))
            options.rate = value.getDoubleValue();
        else if (arg == "--block" && next(value))
            options.block = value.getIntValue();
        else if (arg == "--channels" && next(value))
            options.channels = value.getIntValue();
        else if (arg == "--input-channels" && next(value))
            options.inputChannels = value.getIntValue();
        else if (arg == "--output-channels" && next(value))
            options.outputChannels = value.getIntValue();
        else if (arg == "--signal" && next(value))
            options.signal = value;
        else if (arg == "--input" && next(value))
            options.input = cwdFile(value);
        else if (arg == "--seconds" && next(value))
            options.seconds = value.getDoubleValue();
        else if (arg == "--output" && next(value))
            options.output = cwdFile(value);
        else if (arg == "--load-state" && next(value))
            options.loadState = cwdFile(value);
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--load-json" && next(value))
            options.loadJson = cwdFile(value);
        else if (arg == "--editor-ms" && next(value))
            options.editorMs = juce::jmax(500, value.getIntValue());
        else if (arg == "--editor-cost" && next(value))
            options.editorCostSeconds = juce::jmax(0.1, value.getDoubleValue());
        else if (arg == "--no-audio")
            options.editorCostAudio = false;
        else if (arg == "--editor-unmapped")
            options.editorUnmapped = true;
        else if (arg == "--editor-settle" && next(value))
            options.editorSettleMs = juce::jmax(0.0, value.getDoubleValue());
        else if (arg == "--editor-screenshot" && next(value))
            options.editorScreenshot = cwdFile(value);
        else if (arg == "--save-state" && next(value))
            options.saveState = cwdFile(value);
        else if (arg == "--time-creation" && next(value))
            options.creations = value.getIntValue();
        else if (arg == "--instances" && next(value))
            options.instances = value.getIntValue();
        else if (arg == "--set" && next(value))
        {
            if (!value.containsChar('='))
            {
                error = "--set expects ID=VALUE";
                return false;
            }
            // Splits at the first equals sign only, so a parameter text may contain more of them:
            // A=b=c sets A to b=c.
            options.sets.set(value.upToFirstOccurrenceOf("=", false, false),
                             value.fromFirstOccurrenceOf("=", false, false));
        }
        else if (error.isEmpty())
            error = "unknown option " + arg;

        if (error.isNotEmpty())
            return false;
    }
    // Done after the loop so that the order of the options does not matter: --output-channels 2
    // --channels 1 gives one input and two outputs. A bus count given as 0 also takes the common
    // count.
    if (options.inputChannels == 0)
        options.inputChannels = options.channels;
    if (options.outputChannels == 0)
        options.outputChannels = options.channels;
    // JUCE reads text that is not a number as 0, so --block abc is turned away here, while
    // --seconds abc passes as a signal of no length.
    if (options.rate <= 0.0 || options.block < 1 || options.block > 4096 || options.channels < 1
        || options.inputChannels < 1 || options.outputChannels < 1 || options.seconds < 0.0 || options.creations < 0 || options.instances < 0)
    {
        error = "rate must be positive, block 1 to 4096, channels at least 1, creations and instances not negative";
        return false;
    }
    return true;
}

// Creates, lays out and prepares options.creations instances as a host adding them to a
// session would, the first host keeping the module loaded, and prints their times in ms.
bool timeCreation(const Zenket::Host::PluginHost& first, const Options& options)
{
    // One time in milliseconds for each instance.
    std::vector<double> times;
    for (int i = 0; i < options.creations; ++i)
    {
        juce::String error;
        const auto started = std::chrono::steady_clock::now();
        // The timer covers creation, bus layout and preparation. The instance is destroyed at the
        // end of each turn, after its time is stored, so at most one more than the first is alive
        // and the destruction is not counted.
        auto host = Zenket::Host::PluginHost::create(first.description(), options.rate, options.block, error);
        if (host == nullptr)
        {
            std::cerr << "varne-host: " << error << "\n";
            return false;
        }
        // The result is not looked at: run has already tried the same layout on the first instance
        // and reported a refusal.
        host->setMainBusChannels(options.inputChannels, options.outputChannels);
        host->prepare(options.rate, options.block);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    // Nothing was asked for, which counts as success. The figures below need at least one entry,
    // as the mean divides by the count and the best and worst are read through iterators.
    if (times.empty())
        return true;

    // The start value 0.0 keeps the sum in double. Times of 20, 30 and 40 ms print a mean of 30, a
    // best of 20 and a worst of 40.
    const auto total = std::accumulate(times.begin(), times.end(), 0.0);
    std::cout << "Created and prepared " << times.size() << " instances: mean " << total / (double) times.size()
              << " ms, best " << *std::min_element(times.begin(), times.end()) << " ms, worst "
              << *std::max_element(times.begin(), times.end()) << " ms\n";
    return true;
}

// Measures the open editor and prints one line of figures, with a parsable one after it.
bool reportEditorCost(Zenket::Host::PluginHost& host, const Options& options)
{
    Zenket::Host::EditorCostOptions costOptions;
    costOptions.seconds = options.editorCostSeconds;
    costOptions.audio = options.editorCostAudio;
    costOptions.unmapped = options.editorUnmapped;
    costOptions.settleMs = options.editorSettleMs;
    Zenket::Host::EditorCost cost;
    juce::String error;
    if (!Zenket::Host::measureEditorCost(host, costOptions, cost, error))
    {
        std::cerr << "varne-host: no editor cost: " << error << "\n";
        return false;
    }
    std::cout << "Editor open " << cost.seconds << " s after its first " << options.editorSettleMs << " ms ("
              << (options.editorCostAudio ? "audio playing" : "no audio")
              << (options.editorUnmapped ? ", window unmapped" : "") << "): ";
    // Left out when no swap counter is set, since the rate is then 0 without anything having been
    // counted.
    if (cost.framesCounted)
        std::cout << cost.framesPerSecond << " frames a second, ";
    // The editor-cost line has the same three fields whatever the options, with nan for fps when
    // frames were not counted, so a script can tell that from an editor that drew nothing.
    std::cout << cost.cpuPercent << " % of a core, message thread's largest delay " << cost.maxMessageDelayMs
              << " ms\n"
              << "editor-cost fps=" << (cost.framesCounted ? juce::String(cost.framesPerSecond) : juce::String("nan"))
              << " cpu=" << cost.cpuPercent << " delay=" << cost.maxMessageDelayMs << "\n";
    return true;
}

// Carries out the options in a fixed order on one instance: load, lay out, prepare, restore, set,
// process, then the benches, captures and files that need the processed plug-in. It returns 1 at
// the first step that fails, leaving out the later ones, 2 when everything ran but the output
// holds a value that is not finite, and 0 otherwise.
int run(const Options& options)
{
    juce::String error;
    auto host = Zenket::Host::PluginHost::load(options.plugin, options.rate, options.block, error);
    if (host == nullptr)
    {
        std::cerr << "varne-host: " << error << "\n";
        return 1;
    }
    auto& plugin = host->instance();
    std::cout << "Loaded " << plugin.getName() << " " << host->description().version << " by "
              << host->description().manufacturerName << "\n";

    // The layout is requested before prepare, so that the plug-in is prepared for the channels it
    // will get. A refusal is only reported, and the run goes on with the layout the plug-in has.
    if (!host->setMainBusChannels(options.inputChannels, options.outputChannels))
        std::cout << "The plug-in refused " << options.inputChannels << " input and " << options.outputChannels
                  << " output channels; keeping its layout\n";
    host->prepare(options.rate, options.block);

    // Does nothing when no creations were asked for. The instance loaded above stays alive
    // throughout, which keeps the module in memory.
    if (!timeCreation(*host, options))
        return 1;

    // Listed before any state or --set value is applied, so the parameters appear as they stand
    // after loading.
    if (options.info)
    {
        for (const auto& bus : host->getBuses())
            std::cout << (bus.isInput ? "input  bus " : "output bus ") << bus.name << ": " << bus.layout << " ("
                      << bus.numChannels << " channels)\n";
        std::cout << "latency " << plugin.getLatencySamples() << " samples, tail " << plugin.getTailLengthSeconds()
                  << " s, MIDI in " << (plugin.acceptsMidi() ? "yes" : "no") << ", MIDI out "
                  << (plugin.producesMidi() ? "yes" : "no") << "\n";
        const auto parameters = host->getParameters();
        std::cout << parameters.size() << " parameters\n";
        for (const auto& p : parameters)
            std::cout << "  " << p.id << " \"" << p.name << "\" = " << p.value << " (" << p.text << ")\n";
    }

    // Both kinds of state may be given; the JSON one is restored second.
    if (options.loadState != juce::File())
    {
        juce::MemoryBlock state;
        if (!options.loadState.loadFileAsData(state))
        {
            std::cerr << "varne-host: cannot read " << options.loadState.getFullPathName() << "\n";
            return 1;
        }
        host->restoreState(state);
        std::cout << "Restored state from " << options.loadState.getFullPathName() << "\n";
    }

    if (options.loadJson != juce::File())
    {
        juce::MemoryBlock text;
        if (!options.loadJson.loadFileAsData(text))
        {
            std::cerr << "varne-host: cannot read " << options.loadJson.getFullPathName() << "\n";
            return 1;
        }
        // The host side of a VST3 state: the plug-in's own bytes inside the host's document.
        juce::XmlElement document("VST3PluginState");
        // The text is encoded with JUCE's own base64 form, which puts the byte count in front, and
        // not with the standard one; a reader has to decode it with the matching JUCE call.
        document.createNewChildElement("IComponent")->addTextElement(text.toBase64Encoding());
        juce::MemoryBlock state;
        // Packs the document into the binary form JUCE uses for XML state, so that it can go
        // through the same restoreState call as a saved blob.
        juce::AudioProcessor::copyXmlToBinary(document, state);
        host->restoreState(state);
        std::cout << "Restored the JSON state " << options.loadJson.getFullPathName() << "\n";
    }

    // Applied after the states, so a --set value overrides what a state restored. The first ID or
    // value the plug-in does not take ends the run.
    for (const auto& id : options.sets.getAllKeys())
    {
        if (!host->setParameter(id, options.sets[id]))
        {
            std::cerr << "varne-host: no parameter " << id << " taking " << options.sets[id] << "\n";
            return 1;
        }
        std::cout << "Set " << id << " = " << options.sets[id] << "\n";
    }

    juce::AudioBuffer<float> input;
    // The rate the audio really has: the requested one, unless a WAV file brings its own.
    // Everything from here on uses this and not options.rate.
    double rate = options.rate;
    if (options.input != juce::File())
    {
        if (!Zenket::Host::readWavFile(options.input, input, rate, error))
        {
            std::cerr << "varne-host: " << error << "\n";
            return 1;
        }
        // The plug-in was prepared for the requested rate above. A 44100 Hz file under the default
        // 48000 makes it prepare again, so that its times and frequencies fit the file.
        if (rate != options.rate)
            host->prepare(rate, options.block);
    }
    else
    {
        // The length is cut to whole samples: 0.5 s at 48000 Hz gives 24000.
        input = Zenket::Host::generateSignal(options.signal, options.inputChannels,
                                             static_cast<int>(options.seconds * options.rate), options.rate);
        // A buffer without channels means that the description was not recognised, since parse
        // lets no channel count below 1 through.
        if (input.getNumChannels() == 0)
        {
            std::cerr << "varne-host: unknown signal " << options.signal << "\n";
            return 1;
        }
    }

    // Filled by process with the time spent inside the plug-in; it stays apart from the signal's
    // length in options.seconds.
    double seconds = 0.0;
    const auto output = host->process(input, options.block, &seconds);
    const auto in = Zenket::Host::measure(input);
    const auto out = Zenket::Host::measure(output);
    // The speed is the signal's duration over the time taken: 48000 samples at 48000 Hz last 1 s,
    // so 0.02 s inside the plug-in prints 50 times real time. A time of 0 prints 0 in place of a
    // division.
    std::cout << "Processed " << output.getNumSamples() << " samples x " << output.getNumChannels()
              << " channels at " << rate << " Hz in blocks of " << options.block << "\n"
              << "  input  peak " << in.peak << ", rms " << in.rms << "\n"
              << "  output peak " << out.peak << ", rms " << out.rms << (out.finite ? "" : ", NOT FINITE") << "\n"
              << "  took " << seconds << " s inside the plug-in, " << (seconds > 0.0 ? output.getNumSamples() / rate / seconds : 0.0)
              << " times real time\n";

    if (options.instances > 0)
    {
        // The values are matched to the fields by position. The rate is the one in use after a WAV
        // file was read, so the extra instances run under the same conditions as the first.
        const Zenket::Host::InstanceBenchSettings settings { options.instances, rate, options.block, options.inputChannels,
                                                             options.outputChannels, options.sets };
        if (!Zenket::Host::runInstanceBench(*host, settings, input, std::cout, error))
        {
            std::cerr << "varne-host: " << error << "\n";
            return 1;
        }
    }

    // Written before the editor steps, so the audio is on disk even when there is no display and
    // one of them fails.
    if (options.output != juce::File())
    {
        if (!Zenket::Host::writeWavFile(options.output, output, rate, error))
        {
            std::cerr << "varne-host: " << error << "\n";
            return 1;
        }
        std::cout << "Wrote " << options.output.getFullPathName() << "\n";
    }

    if (options.editorScreenshot != juce::File())
    {
        // At least 0.5 s: the editor lays out 0.2 s after opening, then draws its first
        // vertical blank and OpenGL frame.
        // Until the editor is drawn: on a loaded machine its first full frame comes late.
        const auto shot = Zenket::Host::captureEditor(plugin, options.editorMs, error, Zenket::Host::showsDrawnEditor);
        juce::PNGImageFormat png;
        // JUCE opens an existing file with the position at its end, so the stream is moved to the
        // start and cut there; otherwise the picture would be appended to the old contents.
        juce::FileOutputStream stream(options.editorScreenshot);
        if (!shot.isValid() || !stream.openedOk() || !stream.setPosition(0) || !stream.truncate().wasOk()
            || !png.writeImageToStream(shot, stream))
        {
            // An invalid picture brings its reason in error; with a valid one, it was the file
            // that failed.
            std::cerr << "varne-host: no editor screenshot: "
                      << (shot.isValid() ? "cannot write " + options.editorScreenshot.getFullPathName() : error) << "\n";
            return 1;
        }
        std::cout << "Wrote a " << shot.getWidth() << " x " << shot.getHeight() << " screenshot of the editor to "
                  << options.editorScreenshot.getFullPathName() << "\n";
    }

    // Opens an editor of its own: the window used for a screenshot was local to captureEditor and
    // is closed by now.
    if (options.editorCostSeconds > 0.0 && !reportEditorCost(*host, options))
        return 1;

    // Comes last, so the blob holds the state after the restored states, the --set values, the
    // processing and the time the editor was open.
    if (options.saveState != juce::File())
    {
        const auto state = host->saveState();
        if (!options.saveState.replaceWithData(state.getData(), state.getSize()))
        {
            std::cerr << "varne-host: cannot write " << options.saveState.getFullPathName() << "\n";
            return 1;
        }
        std::cout << "Saved " << state.getSize() << " bytes of state to " << options.saveState.getFullPathName()
                  << "\n";
    }
    // Judged only here, so output with NaN or infinite samples is still written and can be
    // examined, while a script sees the failure in the exit code.
    return out.finite ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    juce::String error;
    // The command line is read before JUCE's GUI side starts, so a mistake or a request for help
    // ends without it.
    if (!parse(argc, argv, options, error))
    {
        std::cerr << "varne-host: " << error << "\n" << usage;
        // The customary exit code for wrong usage, distinct from the 0, 1 and 2 that run returns.
        return 64;
    }
    if (options.help)
    {
        std::cout << usage;
        return 0;
    }
    // Sets up the message manager that the editor windows and posted messages depend on, and holds
    // it until main returns.
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = run(options);
    // The plug-in and its windows were local to run and are gone, so JUCE's shared objects are
    // deleted after their users and while JUCE itself is still up.
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
