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
    std::string readFile (const std::filesystem::path& path)
    {
        std::ifstream in (path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string format (const char* pattern, double value)
    {
        char text[64];
        std::snprintf (text, sizeof (text), pattern, value);
        return text;
    }

    std::string ms (double value)
    {
        if (std::isnan (value))
            return "no gain change";
        return value < 0.0 ? "not reached" : format ("%.1f ms", value);
    }

    std::string harmonic (double db)
    {
        return db < -140.0 ? std::string ("< -140") : format ("%.1f", db);
    }

    std::string harmonics (const Harmonics& h)
    {
        return harmonic (h.h2Db) + " / " + harmonic (h.h3Db) + " dB";
    }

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
                report.hasModel = true;
            }
            catch (const std::exception& e)
            {
                report.problem = std::string ("model file does not load: ") + e.what();
            }
        }

        if (!network)
            network = makeReferenceVoicing (info.slot);

        report.evaluation = evaluate (info.slot, *reference, *network, options.evaluation);
        return report;
    }

    std::string settingsLine (int slot)
    {
        const auto s = referenceSettings (slot);
        std::ostringstream o;
        if (s.tubeStage)
            o << "tube stage k = " << s.tubeDrive << ", b = " << s.tubeBias << "; ";
        if (s.sideChainHz > 0.0)
            o << "detector high-pass " << s.sideChainHz << " Hz; ";
        o << "RMS " << s.rmsMs << " ms, threshold " << s.thresholdDb << " dB, ratio " << s.ratio << ":1, knee " << s.kneeDb
          << " dB, attack " << s.attackMs << " ms, release " << s.releaseFastMs << " -> " << s.releaseSlowMs
          << " ms (programme average " << s.programmeAverageMs << " ms), colour " << s.colour << ", output high-pass "
          << s.couplingHz << " Hz, make-up "
          << s.makeUpDb << " dB, ceiling " << format ("%.1f", 20.0 * std::log10 (s.ceiling)) << " dBFS";
        return o.str();
    }

    std::vector<double> timeAxis (size_t count, double step, double offset)
    {
        std::vector<double> t (count);
        for (size_t i = 0; i < count; ++i)
            t[i] = (double) i * step - offset;
        return t;
    }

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
            s.xMin = -60.0, s.xMax = 0.0, s.yMin = -60.0, s.yMax = 0.0;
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
                const auto t = timeAxis (ref.size(), e.envelopeHopSeconds, e.burstStartSeconds);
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
            const auto t = timeAxis (e.excerptInput.size(), 1000.0 / referenceSampleRate, 0.0);
            auto toDouble = [] (const std::vector<float>& v)
            { return std::vector<double> (v.begin(), v.end()); };
            w.series.push_back (series (t, toDouble (e.excerptInput), inputColour, "input"));
            w.series.push_back (series (t, toDouble (e.excerptReference), referenceColour, "reference"));
            if (r.hasModel)
                w.series.push_back (series (t, toDouble (e.excerptNetwork), networkColour, "network"));
            waveforms.push_back (std::move (w));
        }

        const std::pair<const char*, const std::vector<PlotPanel>*> files[] = {
            {"static-curves.png", &statics},
            {"envelopes-long-burst.png", &longBursts},
            {"envelopes-short-burst.png", &shortBursts},
            {"waveforms.png", &waveforms},
        };
        for (const auto& [name, panels] : files)
            if (!writePlotPng (*panels, 2, 560, 340, (folder / name).string()))
                return std::string ("cannot write ") + (folder / name).string();
        return {};
    }
} // namespace

std::vector<SlotReport> evaluateAll (const ReportOptions& options)
{
    const auto& voicings = allVoicings();
    std::vector<SlotReport> reports (voicings.size());
    std::atomic<size_t> next{0};
    auto worker = [&]
    {
        for (size_t i; (i = next++) < voicings.size();)
            reports[i] = evaluateSlot (voicings[i], options);
    };

    std::vector<std::thread> threads;
    const int count = std::clamp (options.threads, 1, (int) voicings.size());
    for (int t = 1; t < count; ++t)
        threads.emplace_back (worker);
    worker();
    for (auto& t : threads)
        t.join();
    return reports;
}

std::string reportMarkdown (const std::vector<SlotReport>& reports, const ReportOptions& options)
{
    const auto& eo = options.evaluation;
    std::ostringstream md;
    md << "# Voicing networks against their references\n\n"
       << "Generated by `tavo-voicings report --models " << options.modelsFolder << " --output " << options.outputFolder
       << "`. Every measurement runs the network file through `tavo::RT_LSTM` at 96 kHz, from rest, beside its "
          "reference voicing.\n\n"
       << "- Held-out material: a continuous stream of " << eo.streamSeconds << " s (seed " << eo.streamSeed << ") and "
       << eo.clipCount << " clips of 1.5 s (seed " << eo.clipSeed << "), each clip from rest. ESR = sum (y - t)^2 / sum t^2, "
                                                                     "plain and with pre-emphasis y[n] - 0.85 y[n-1].\n"
       << "- Static curve: steady 1 kHz sine from " << eo.staticLowDb << " to " << eo.staticHighDb << " dBFS in " << eo.staticStepDb
       << " dB steps, each from rest, level measured as RMS + 3.01 dB over 0.3 - 0.4 s; errors are |network - reference|.\n"
       << "- Time constants: t63 of the gain envelope (output RMS over input RMS, 1 ms windows) for a 1 kHz tone stepping from "
          "-40 to -6 dBFS (attack) and back after 1 s and after 50 ms (release).\n"
       << "- Harmonics: H2 and H3 relative to the fundamental, 1 kHz at 0 dBFS, after settling.\n"
       << "- Required: ESR <= 0.02 (stream and clips, plain and pre-emphasised) and the static curve within 1 dB everywhere.\n\n";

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

    md << "## Summary\n\n"
       << "| slot | file | ESR stream pre-emph / plain | ESR clips pre-emph / plain | static error mean / max | passes |\n"
       << "|---|---|---|---|---|---|\n";
    for (const auto& r : reports)
    {
        const auto& e = r.evaluation;
        md << "| " << r.info.slot << " | `" << r.info.fileName << "` | ";
        if (!r.hasModel)
        {
            md << r.problem.substr (0, 60) << (r.problem.size() > 60 ? "..." : "") << " | | | no |\n";
            continue;
        }
        md << format ("%.4f", e.esrStreamPreEmphasis) << " / " << format ("%.4f", e.esrStream) << " | "
           << format ("%.4f", e.esrClipsPreEmphasis) << " / " << format ("%.4f", e.esrClips) << " | "
           << format ("%.2f", e.staticMeanErrorDb) << " / " << format ("%.2f dB", e.staticMaxErrorDb) << " | "
           << (e.passes() ? "yes" : "**no**") << " |\n";
    }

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

        auto net = [&] (const std::string& text)
        { return r.hasModel ? text : std::string ("-"); };
        md << "| measure | reference | network |\n|---|---|---|\n"
           << "| ESR stream, pre-emphasis / plain | | " << net (format ("%.4f", e.esrStreamPreEmphasis) + " / " + format ("%.4f", e.esrStream)) << " |\n"
           << "| ESR clips, pre-emphasis / plain | | " << net (format ("%.4f", e.esrClipsPreEmphasis) + " / " + format ("%.4f", e.esrClips)) << " |\n"
           << "| static curve error, mean / max | | " << net (format ("%.2f", e.staticMeanErrorDb) + " / " + format ("%.2f dB", e.staticMaxErrorDb)) << " |\n";

        // A few points of the static curve, so the table reads without the plot.
        for (double level : {-60.0, -40.0, -24.0, -12.0, 0.0})
        {
            for (size_t k = 0; k < e.staticInputDb.size(); ++k)
            {
                if (std::abs (e.staticInputDb[k] - level) < 1.0e-6)
                    md << "| output at " << format ("%.0f", level) << " dBFS in | " << format ("%.2f dBFS", e.staticReferenceDb[k])
                       << " | " << net (format ("%.2f dBFS", e.staticNetworkDb[k])) << " |\n";
            }
        }

        md << "| attack t63 | " << ms (e.referenceTimes.attackMs) << " | " << net (ms (e.networkTimes.attackMs)) << " |\n"
           << "| release t63 after 1 s burst | " << ms (e.referenceTimes.releaseLongMs) << " | " << net (ms (e.networkTimes.releaseLongMs)) << " |\n"
           << "| release t63 after 50 ms burst | " << ms (e.referenceTimes.releaseShortMs) << " | " << net (ms (e.networkTimes.releaseShortMs)) << " |\n"
           << "| H2 / H3 at 0 dBFS | " << harmonics (e.referenceHarmonics) << " | " << net (harmonics (e.networkHarmonics)) << " |\n"
           << "| passes | | " << (r.hasModel ? (e.passes() ? "yes" : "**no**") : "-") << " |\n\n";
    }

    md << "## In plain words\n\n"
       << "What the figures mean for the sound, where each network falls short and what limited it: "
          "[voicings-findings.md](voicings-findings.md) (written by hand, kept beside this generated page).\n";
    return md.str();
}

std::string writeReport (const std::vector<SlotReport>& reports, const ReportOptions& options)
{
    const std::filesystem::path output (options.outputFolder);
    std::error_code error;
    std::filesystem::create_directories (output / "voicings", error);
    if (error)
        return "cannot create " + (output / "voicings").string() + ": " + error.message();

    if (auto problem = writePlots (reports, output / "voicings"); !problem.empty())
        return problem;

    std::ofstream md (output / "voicings.md", std::ios::binary);
    md << reportMarkdown (reports, options);
    if (!md)
        return "cannot write " + (output / "voicings.md").string();
    return {};
}

} // namespace tavo::voicings
