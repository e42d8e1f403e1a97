/*
 * Measures each voicing slot's network against its reference on a few threads, then turns the
 * results into four plot images and one Markdown page. evaluateAll fills one SlotReport per slot
 * and has to run first; writeReport takes those reports, creates the folders, draws the plots and
 * saves the text that reportMarkdown builds. A slot whose model is missing or does not load stays
 * in the list with hasModel false and a problem text, and the plots and tables use that flag to
 * leave out the network's figures. Write failures come back as a message, with an empty string for
 * success.
 */
#include "Report.h"

#include "Plot.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavo::voicings
{
namespace
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // string, not an exception.
    std::string readFile (const std::filesystem::path& path)
    {
        std::ifstream in (path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The pattern must hold exactly one floating-point conversion, with a literal percent sign
    // written as %%. Text beyond 63 characters is cut off.
    std::string format (const char* pattern, double value)
    {
        char text[64];
        std::snprintf (text, sizeof (text), pattern, value);
        return text;
    }

    // Times carry two markers: NaN for no gain change at all, and a negative value for a level
    // that was not reached. NaN is tested first because it compares false with everything and
    // would otherwise be printed as a number.
    std::string ms (double value)
    {
        if (std::isnan (value))
            return "no gain change";
        return value < 0.0 ? "not reached" : format ("%.1f ms", value);
    }

    // Gives no unit, since harmonics() puts a single dB after the pair: -150 and -26 become "<
    // -140 / -26.0 dB".
    std::string harmonic (double db)
    {
        return db < -140.0 ? std::string ("< -140") : format ("%.1f", db);
    }

    std::string harmonics (const Harmonics& h)
    {
        return harmonic (h.h2Db) + " / " + harmonic (h.h3Db) + " dB";
    }

    // Up to two decimals, trailing zeros dropped: 1, 0.5, -51.03.
    std::string number (double value)
    {
        auto text = format ("%.2f", value);
        // The decimal point stops the trimming, so zeros of the whole part survive: "100.00"
        // becomes "100." and then "100". Infinity and NaN print without a point and are left
        // alone.
        if (text.find ('.') != std::string::npos)
        {
            text.erase (text.find_last_not_of ('0') + 1);
            if (text.back() == '.')
                text.pop_back();
        }
        // A small negative value such as -0.001 prints as "-0.00" and is trimmed to "-0", which is
        // shown without the sign.
        return text == "-0" ? "0" : text;
    }

    // Times get one decimal, everything else two. The unit is appended after formatting rather
    // than put into the pattern, where the "%" of a percentage would be read as a conversion.
    std::string figure (double value, const std::string& unit)
    {
        if (std::isnan (value))
            return "not measurable";
        if (unit == "ms")
            return format ("%.1f ms", value);
        if (unit == "dB" && value < -140.0)
            return "< -140 dB";
        return format ("%.2f ", value) + unit;
    }

    // "ESR stream met (0.28 % <= 1 %)", "release after 50 ms burst missed: 206.9 ms vs
    // 163.9 ms (+26.2 %, limit 10 %)", "H2 missed: -36.03 dB vs -54.03 dB (limit -51.03 dB)".
    std::string goalLine (const GoalResult& g)
    {
        const auto limit = number (g.limit) + " " + g.limitUnit;
        const auto value = figure (g.value, g.unit);
        // A goal is worded as a comparison when it has a reference figure or when its limit is in
        // another unit than its value, such as a time in ms with a limit in %. In the second case
        // a NaN reference still gets this form and reads "not measurable".
        const bool againstReference = !std::isnan (g.reference) || g.unit != g.limitUnit;
        if (!againstReference)
            return g.met ? g.name + " met (" + value + " <= " + limit + ")" : g.name + " missed: " + value + " (limit " + limit + ")";

        const auto comparison = value + " vs " + figure (g.reference, g.unit);
        // The plus flag shows the direction of the deviation: 206.9 ms against 163.9 ms is 43.0 /
        // 163.9, hence "+26.2 %, ". A NaN deviation drops out together with its comma, so the
        // limit follows directly.
        const auto deviation = std::isnan (g.deviation) ? std::string() : format ("%+.1f ", g.deviation) + g.limitUnit + ", ";
        return g.met ? g.name + " met (" + comparison + ", " + deviation + "limit " + limit + ")"
                     : g.name + " missed: " + comparison + " (" + deviation + "limit " + limit + ")";
    }

    // "0.81 dB / 1.23 dB (clip 4 at 0.212 s, reference -41.5 dBFS)": stream alone, then the worst
    // of all with the start of its window, so the event can be found.
    std::string levelErrorPlace (const VoicingEvaluation& e)
    {
        // A negative index stands for the stream; clips count from 0 inside and from 1 in the
        // text, so index 3 reads "clip 4".
        const auto where = e.worstLevelClip < 0 ? std::string ("stream") : "clip " + std::to_string (e.worstLevelClip + 1);
        return format ("%.2f dB / ", e.streamLevelErrorDb) + format ("%.2f dB", e.worstLevelErrorDb) + " (" + where + format (" at %.3f s, ", e.worstLevelSeconds) + format ("reference %.1f dBFS)", e.worstLevelReferenceDb);
    }

    // The bold "no" is Markdown, so a miss stands out in the tables.
    std::string yesNo (bool met)
    {
        return met ? "yes" : "**no**";
    }

    // Both ratios come in as fractions and leave as percentages, 0.0028 as 0.28; only the second
    // carries the sign, for the pair.
    std::string esrPair (double preEmphasis, double plain)
    {
        return format ("%.2f", preEmphasis * 100.0) + " / " + format ("%.2f %%", plain * 100.0);
    }

    // Reads the slots from the voicing table, so the goal text follows it: false gives "1, 2, 3,
    // 4" and true gives "5, 6, 7, 8".
    std::string slotList (bool overdrive)
    {
        std::string list;
        for (const auto& v : allVoicings())
            if (v.overdrive == overdrive)
                list += (list.empty() ? "" : ", ") + std::to_string (v.slot);
        return list;
    }

    // A missing or unloadable model does not stop the report: the reason goes into problem,
    // hasModel stays false and the slot is still evaluated for its reference figures.
    SlotReport evaluateSlot (const VoicingInfo& info, const ReportOptions& options)
    {
        SlotReport report;
        report.info = info;
        auto reference = makeReferenceVoicing (info.slot);
        const auto path = std::filesystem::path (options.modelsFolder) / info.fileName;

        std::unique_ptr<ReferenceVoicing> network;
        if (!std::filesystem::exists (path))
        {
            report.problem = "no model file";
        }
        else
        {
            try
            {
                network = makeNetworkVoicing (readFile (path));
                // Set only after the network has been built, so an exception from reading or
                // parsing leaves both the flag and the pointer empty.
                report.hasModel = true;
            }
            catch (const std::exception& e)
            {
                report.problem = std::string ("model file does not load: ") + e.what();
            }
        }

        // evaluate() needs two models, so a second reference takes the network's place. It is a
        // separate instance because each one keeps its own filter and gain state. The network
        // figures then describe the reference compared with itself, so whatever prints or plots
        // them must check hasModel first.
        if (!network)
            network = makeReferenceVoicing (info.slot);

        report.evaluation = evaluate (info.slot, *reference, *network, options.evaluation);
        return report;
    }

    // Reads the same settings the reference is built from, so this line follows a change to them.
    // The tube stage and the detector high-pass appear only where the slot uses them.
    std::string settingsLine (int slot)
    {
        const auto s = referenceSettings (slot);
        std::ostringstream o;
        if (s.tubeStage)
            o << "tube stage k = " << s.tubeDrive << ", b = " << s.tubeBias << "; ";
        if (s.sideChainHz > 0.0)
            o << "detector high-pass " << s.sideChainHz << " Hz; ";
        // The ceiling is the one level held as a linear amplitude: 2.0 gives 20 log10 (2) = 6.02,
        // printed as 6.0 dBFS.
        o << "RMS " << s.rmsMs << " ms, threshold " << s.thresholdDb << " dB, ratio " << s.ratio << ":1, knee " << s.kneeDb
          << " dB, attack " << s.attackMs << " ms, release " << s.releaseFastMs << " -> " << s.releaseSlowMs
          << " ms (programme average " << s.programmeAverageMs << " ms), colour " << s.colour << ", output high-pass "
          << s.couplingHz << " Hz, make-up "
          << s.makeUpDb << " dB, ceiling " << format ("%.1f", 20.0 * std::log10 (s.ceiling)) << " dBFS";
        return o.str();
    }

    // Each time is computed from its index instead of by adding up steps, so rounding does not
    // build up along the curve. The offset moves the zero: with a step of 0.001 and an offset of
    // 0.2, element 200 lies at 0.
    std::vector<double> timeAxis (size_t count, double step, double offset)
    {
        std::vector<double> t (count);
        for (size_t i = 0; i < count; ++i)
            t[i] = (double) i * step - offset;
        return t;
    }

    // Takes the vectors by value and moves them in, so a caller can pass one time axis to several
    // curves and each keeps its own copy.
    PlotSeries series (std::vector<double> x, std::vector<double> y, std::uint32_t colour, const std::string& label, bool dashed = false)
    {
        PlotSeries s;
        s.x = std::move (x);
        s.y = std::move (y);
        s.argb = colour;
        s.label = label;
        s.dashed = dashed;
        return s;
    }

    std::string panelTitle (const SlotReport& r)
    {
        return std::to_string (r.info.slot) + ": " + r.info.fileName + (r.hasModel ? "" : " (no model)");
    }

    // Each image holds one panel per slot in the order of the reports, so a slot sits at the same
    // place in all four. Returns an empty string, or a message naming the first image that could
    // not be written.
    std::string writePlots (const std::vector<SlotReport>& reports, const std::filesystem::path& folder)
    {
        std::vector<PlotPanel> statics, longBursts, shortBursts, waveforms;
        for (const auto& r : reports)
        {
            const auto& e = r.evaluation;

            PlotPanel s;
            s.title = panelTitle (r);
            s.xLabel = "input level, dBFS (1 kHz sine peak)";
            s.yLabel = "output, dBFS";
            // Fixed axes, the same for each slot, let the curves be compared by eye.
            s.xMin = -60.0, s.xMax = 0.0, s.yMin = -60.0, s.yMax = 0.0;
            // Input against input draws the diagonal of a device that changes nothing; the
            // distance from it is the gain.
            s.series.push_back (series (e.staticInputDb, e.staticInputDb, inputColour, "unity", true));
            s.series.push_back (series (e.staticInputDb, e.staticReferenceDb, referenceColour, "reference"));
            if (r.hasModel)
                s.series.push_back (series (e.staticInputDb, e.staticNetworkDb, networkColour, "network"));
            statics.push_back (std::move (s));

            auto burstPanel = [&] (const std::vector<double>& ref, const std::vector<double>& net, const char* what)
            {
                PlotPanel p;
                p.title = panelTitle (r) + what;
                p.xLabel = "time from burst start, s";
                p.yLabel = "gain, dB";
                // Shifted by the burst start, so 0 is the step up and negative times are the quiet
                // lead-in.
                const auto t = timeAxis (ref.size(), e.envelopeHopSeconds, e.burstStartSeconds);
                // The view opens 0.1 s before the burst. An empty envelope has no last element to
                // read, so the axis then ends at 1 s.
                p.xMin = -0.1, p.xMax = t.empty() ? 1.0 : t.back();
                p.series.push_back (series (t, ref, referenceColour, "reference"));
                if (r.hasModel)
                    p.series.push_back (series (t, net, networkColour, "network"));
                return p;
            };
            longBursts.push_back (burstPanel (e.longBurstReferenceDb, e.longBurstNetworkDb, ", 1 s burst"));
            shortBursts.push_back (burstPanel (e.shortBurstReferenceDb, e.shortBurstNetworkDb, ", 50 ms burst"));

            PlotPanel w;
            w.title = panelTitle (r) + format (", stream at %.3f s", e.excerptStartSeconds);
            w.xLabel = "time, ms";
            w.yLabel = "sample value";
            // One sample at 96 kHz is 1000 / 96000 = 0.0104 ms, so 20 ms span 1920 samples.
            const auto t = timeAxis (e.excerptInput.size(), 1000.0 / referenceSampleRate, 0.0);
            auto toDouble = [] (const std::vector<float>& v)
            { return std::vector<double> (v.begin(), v.end()); };
            w.series.push_back (series (t, toDouble (e.excerptInput), inputColour, "input"));
            w.series.push_back (series (t, toDouble (e.excerptReference), referenceColour, "reference"));
            if (r.hasModel)
                w.series.push_back (series (t, toDouble (e.excerptNetwork), networkColour, "network"));
            waveforms.push_back (std::move (w));
        }

        // The table points at the panel lists instead of copying them. These file names are also
        // written into the image links in reportMarkdown(), so the two must change together.
        const std::pair<const char*, const std::vector<PlotPanel>*> files[] = {
            {"static-curves.png", &statics},
            {"envelopes-long-burst.png", &longBursts},
            {"envelopes-short-burst.png", &shortBursts},
            {"waveforms.png", &waveforms},
        };
        // Stops at the first failure; images written before it stay in the folder.
        for (const auto& [name, panels] : files)
            if (!writePlotPng (*panels, 2, 560, 340, (folder / name).string()))
                return std::string ("cannot write ") + (folder / name).string();
        return {};
    }
} // namespace

std::vector<SlotReport> evaluateAll (const ReportOptions& options)
{
    const auto& voicings = allVoicings();
    // Sized before any thread starts, so each worker fills its own element without a lock and
    // nothing is moved in memory. The results are in slot order whichever worker finishes first.
    std::vector<SlotReport> reports (voicings.size());
    std::atomic<size_t> next{0};
    auto worker = [&]
    {
        // The atomic increment hands each index to exactly one worker. Slow slots therefore do not
        // hold up the rest, and a worker ends when it draws an index past the last voicing, 8 or
        // more with eight of them.
        for (size_t i; (i = next++) < voicings.size();)
            reports[i] = evaluateSlot (voicings[i], options);
    };

    std::vector<std::thread> threads;
    // Zero or negative requests still give one worker, and more workers than voicings would find
    // nothing to do.
    const int count = std::clamp (options.threads, 1, (int) voicings.size());
    // Starts at 1 because the calling thread is a worker too: a count of 3 starts two threads.
    for (int t = 1; t < count; ++t)
        threads.emplace_back (worker);
    worker();
    // The workers use this function's locals by reference, so they must all have ended before it
    // returns.
    for (auto& t : threads)
        t.join();
    return reports;
}

// Builds the page in memory and touches no file. The limits come from goalLimits and the measuring
// conditions mostly from the evaluation options, so those parts of the text follow a change of the
// constants.
std::string reportMarkdown (const std::vector<SlotReport>& reports, const ReportOptions& options)
{
    using namespace goalLimits;
    const auto& eo = options.evaluation;
    std::ostringstream md;
    md << "# Voicing networks against their references\n\n"
       << "Generated by `tavo-voicings report --models " << options.modelsFolder << " --output " << options.outputFolder
       << "`. Every measurement runs the network file through `tavo::RT_LSTM` at 96 kHz, from rest, beside its "
          "reference voicing.\n\n"
       << "- Held-out material: a continuous stream of " << eo.streamSeconds << " s (seed " << eo.streamSeed << ") and "
       << eo.clipCount << " clips of 1.5 s (seed " << eo.clipSeed << "), each clip from rest. ESR = sum (y - t)^2 / sum t^2, "
                                                                     "plain and with pre-emphasis y[n] - 0.85 y[n-1].\n"
       << "- Worst level error: the largest |network - reference| of the two outputs' RMS levels in dBFS over "
       << number (eo.levelWindowSeconds * 1000.0) << " ms windows, one every " << number (eo.levelHopSeconds * 1000.0)
       << " ms, over the stream and every clip; windows where the reference is below " << number (eo.levelFloorDb)
       << " dBFS RMS are left out.\n"
       << "- Static curve: steady 1 kHz sine from " << eo.staticLowDb << " to " << eo.staticHighDb << " dBFS in " << eo.staticStepDb
       << " dB steps, each from rest, level measured as RMS + 3.01 dB over 0.3 - 0.4 s; errors are |network - reference|.\n"
       << "- Time constants: t63 of the gain envelope (output RMS over input RMS, 1 ms windows) for a 1 kHz tone stepping from "
          "-40 to -6 dBFS (attack) and back after 1 s and after 50 ms (release).\n"
       << "- Harmonics: H2 and H3 relative to the fundamental, 1 kHz at 0 dBFS, after settling.\n"
       << "- Required: all the goals of the next section, ESR <= " << number (esrPercent) << " % (stream and clips, plain and pre-emphasised), the worst "
       << number (eo.levelWindowSeconds * 1000.0) << " ms level error within " << number (levelErrorDb) << " dB, the static curve "
       << "within " << number (staticErrorDb) << " dB from " << eo.staticLowDb << " to " << eo.staticHighDb << " dBFS, attack and release t63 within "
       << number (timePercent) << " % and the programme dependence within " << number (programmeDependencePercent) << " % of the reference's, "
       << "and H2 / H3 at 0 dBFS no more than " << number (compressorHarmonicMarginDb) << " dB above the reference's or below "
       << number (compressorHarmonicFloorDb) << " dB (compressors), within " << number (overdriveHarmonicDb) << " dB of it (overdrives).\n\n";

    md << "## Goals\n\n"
       << "Each voicing is held to these on the held-out material; the summary marks each group, each voicing lists its "
          "figures against the limits.\n\n"
       << "1. ESR: at most " << number (esrPercent) << " % on the stream and on the clips, plain and pre-emphasised.\n"
       << "2. Level: the worst " << number (eo.levelWindowSeconds * 1000.0) << " ms level error on the stream and the clips at most "
       << number (levelErrorDb) << " dB.\n"
       << "3. Static curve: within " << number (staticErrorDb) << " dB of the reference at every level from " << eo.staticLowDb
       << " to " << eo.staticHighDb << " dBFS.\n"
       << "4. Times: attack t63, release t63 after the 1 s burst and after the 50 ms burst each within " << number (timePercent)
       << " % of the reference's; the programme dependence (release after the 1 s burst minus release after the 50 ms "
          "burst) within "
       << number (programmeDependencePercent) << " % of the reference's.\n"
       << "5. Harmonics of the compressor voicings (slots " << slotList (false) << "): H2 and H3 at 0 dBFS at most "
       << number (compressorHarmonicMarginDb) << " dB above the reference's, or no higher than " << number (compressorHarmonicFloorDb)
       << " dB.\n"
       << "6. Harmonics of the overdrive voicings (slots " << slotList (true) << "): H2 and H3 at 0 dBFS within "
       << number (overdriveHarmonicDb) << " dB of the reference's.\n\n";

    // The parameters in this section are written out as plain text. A change to the settings or to
    // the signal path of the references has to be repeated here, whereas settingsLine() picks up
    // new settings by itself.
    md << "## Reference voicings\n\n"
       << "The training targets are DSP models of the analogue behaviour each switch stands for (tools only; they never "
          "ship in the plug-in). All eight share one path, at 96 kHz:\n\n"
       << "1. Overdrive only: a biased, normalised tanh, y = (tanh (k (x + b)) - tanh (k b)) / (k sech^2 (k b)) with "
          "k = 0.95, b = 0.31: unity gain for small signals, H2 about -20 dB and H3 about -26 dB at 0 dBFS.\n"
       << "2. Detector: SideChain puts a 120 Hz second-order Butterworth high-pass in front of it, so bass does not pump; then "
          "a one-pole mean square over 5 ms (2 ms with Comp / Limit) and its level in dB.\n"
       << "3. Gain computer: threshold -24 dB RMS, 6 dB quadratic soft knee, 3:1 (12:1 with Comp / Limit).\n"
       << "4. Gain reduction smoothed in dB: attack 10 ms (1 ms); release lengthening from 100 to 300 ms as a 0.5 s "
          "average of the gain reduction catches up with the present one, like an opto cell: short after a transient, "
          "long after sustained compression.\n"
       << "5. After the gain cell: colour x + 0.02 x^2 (a faint 2nd harmonic), a 5 Hz coupling high-pass that takes out "
          "the DC of both nonlinearities, make-up gain (+6 dB, +10 dB with Comp / Limit), and a ceiling that is the "
          "identity up to 0 dBFS and bends smoothly (matching slope) towards +6 dBFS above it.\n\n"
       << "Everything is continuous with a continuous slope except the attack/release switch (a kink in the gain path, as "
          "in the circuit), so a 40-unit LSTM can follow it. Each voicing's exact parameters are listed with its table "
          "below.\n\n";

    // Twelve columns: the separator row, the measured rows and the shorter row for a slot without
    // a model must all keep that number.
    md << "## Summary\n\n"
       << "| slot | file | ESR stream pre-emph / plain | ESR clips pre-emph / plain | worst 50 ms level error | static error mean / max | ESR | level | static | times | harmonics | passes |\n"
       << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const auto& r : reports)
    {
        const auto& e = r.evaluation;
        md << "| " << r.info.slot << " | `" << r.info.fileName << "` | ";
        if (!r.hasModel)
        {
            // The reason is cut to 60 characters to keep the table narrow; the slot's own section
            // gives it in full. The blanks and dashes fill the remaining columns, and a slot
            // without a model counts as not passed.
            md << r.problem.substr (0, 60) << (r.problem.size() > 60 ? "..." : "") << " | | | | - | - | - | - | - | **no** |\n";
            continue;
        }
        const auto goals = e.goals();
        md << esrPair (e.esrStreamPreEmphasis, e.esrStream) << " | " << esrPair (e.esrClipsPreEmphasis, e.esrClips) << " | "
           << format ("%.2f dB", e.worstLevelErrorDb) << " | " << format ("%.2f", e.staticMeanErrorDb) << " / " << format ("%.2f dB", e.staticMaxErrorDb) << " | ";
        // The order of the groups must match the headings ESR, level, static, times and harmonics,
        // since nothing else ties a mark to its column.
        for (auto group : {GoalGroup::esr, GoalGroup::level, GoalGroup::staticCurve, GoalGroup::times, GoalGroup::harmonics})
            md << yesNo (groupMet (goals, group)) << " | ";
        md << yesNo (e.passes()) << " |\n";
    }

    // The links are relative to the page, which writeReport() puts beside the voicings folder that
    // holds the images.
    md << "\n![Static curves](voicings/static-curves.png)\n\n"
       << "![Gain envelopes, 1 s burst](voicings/envelopes-long-burst.png)\n\n"
       << "![Gain envelopes, 50 ms burst](voicings/envelopes-short-burst.png)\n\n"
       << "![Waveforms: the 20 ms of the stream where each network is furthest off](voicings/waveforms.png)\n\n";

    md << "## Voicings\n\n";
    for (const auto& r : reports)
    {
        const auto& e = r.evaluation;
        md << "### " << r.info.slot << ": `" << r.info.fileName << "`\n\n"
           << r.info.description << ". Reference: " << settingsLine (r.info.slot) << ".\n\n";
        if (!r.hasModel)
            md << "**Not measured: " << r.problem << ".** Reference values only.\n\n";

        // Replaces a network figure by a dash when there is no model. Its argument is formatted
        // before the flag is looked at, so the evaluation must be filled in either case.
        auto net = [&] (const std::string& text)
        { return r.hasModel ? text : std::string ("-"); };
        md << "| measure | reference | network |\n|---|---|---|\n"
           << "| ESR stream, pre-emphasis / plain | | " << net (esrPair (e.esrStreamPreEmphasis, e.esrStream)) << " |\n"
           << "| ESR clips, pre-emphasis / plain | | " << net (esrPair (e.esrClipsPreEmphasis, e.esrClips)) << " |\n"
           << "| worst 50 ms level error, stream / stream and clips | | " << net (levelErrorPlace (e)) << " |\n"
           << "| static curve error, mean / max | | " << net (format ("%.2f", e.staticMeanErrorDb) + " / " + format ("%.2f dB", e.staticMaxErrorDb)) << " |\n";

        // A few points of the static curve, so the table reads without the plot.
        for (double level : {-60.0, -40.0, -24.0, -12.0, 0.0})
        {
            // Looks for the level among those measured, with a small tolerance for rounding in the
            // steps. A level that was not measured simply gives no row: steps of 5 dB from -60
            // would leave out -24 and -12.
            for (size_t k = 0; k < e.staticInputDb.size(); ++k)
            {
                if (std::abs (e.staticInputDb[k] - level) < 1.0e-6)
                    md << "| output at " << format ("%.0f", level) << " dBFS in | " << format ("%.2f dBFS", e.staticReferenceDb[k])
                       << " | " << net (format ("%.2f dBFS", e.staticNetworkDb[k])) << " |\n";
            }
        }

        // The programme dependence goes through figure() rather than ms(), because it is a
        // difference and may be negative: -5 must read "-5.0 ms", where ms() would say "not
        // reached".
        md << "| attack t63 | " << ms (e.referenceTimes.attackMs) << " | " << net (ms (e.networkTimes.attackMs)) << " |\n"
           << "| release t63 after 1 s burst | " << ms (e.referenceTimes.releaseLongMs) << " | " << net (ms (e.networkTimes.releaseLongMs)) << " |\n"
           << "| release t63 after 50 ms burst | " << ms (e.referenceTimes.releaseShortMs) << " | " << net (ms (e.networkTimes.releaseShortMs)) << " |\n"
           << "| programme dependence (release after 1 s minus after 50 ms) | " << figure (programmeDependenceMs (e.referenceTimes), "ms")
           << " | " << net (figure (programmeDependenceMs (e.networkTimes), "ms")) << " |\n"
           << "| H2 / H3 at 0 dBFS | " << harmonics (e.referenceHarmonics) << " | " << net (harmonics (e.networkHarmonics)) << " |\n"
           << "| passes | | " << (r.hasModel ? yesNo (e.passes()) : "-") << " |\n\n";

        // Without a model the goals would judge the reference against itself, so they are left
        // out.
        if (r.hasModel)
        {
            md << "Goals:\n\n";
            for (const auto& g : e.goals())
                md << "- " << goalLine (g) << "\n";
            md << "\n";
        }
    }

    // Only a link: the findings page is not written here, so generating the report again leaves it
    // as it is.
    md << "## In plain words\n\n"
       << "What the figures mean for the sound, where each network falls short and what limited it: "
          "[voicings-findings.md](voicings-findings.md) (written by hand, kept beside this generated page).\n";
    return md.str();
}

// Works in a fixed order of folder, plots and page, and returns at the first problem with a
// message for the user; an empty string means all was written.
std::string writeReport (const std::vector<SlotReport>& reports, const ReportOptions& options)
{
    const std::filesystem::path output (options.outputFolder);
    std::error_code error;
    // Creates the output folder as well when it is missing, and an existing one is no error. With
    // the error code a failure is returned as text instead of thrown.
    std::filesystem::create_directories (output / "voicings", error);
    if (error)
        return "cannot create " + (output / "voicings").string() + ": " + error.message();

    // The plots come first, so when one fails an earlier page is left as it was.
    if (auto problem = writePlots (reports, output / "voicings"); !problem.empty())
        return problem;

    // Binary mode keeps plain newlines on each platform, so the generated page does not differ
    // between systems by its line ends. An existing page is replaced.
    std::ofstream md (output / "voicings.md", std::ios::binary);
    md << reportMarkdown (reports, options);
    if (!md)
        return "cannot write " + (output / "voicings.md").string();
    return {};
}

} // namespace tavo::voicings
