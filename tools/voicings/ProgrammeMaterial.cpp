#include "ProgrammeMaterial.h"

#include <algorithm>
#include <cmath>

namespace tavo::voicings
{
namespace
{
    constexpr double twoPi = 6.283185307179586476925;

    // xoshiro256** seeded through splitmix64; every draw below is built from its raw bits, so
    // the material is the same with any standard library.
    class Random
    {
    public:
        explicit Random (std::uint64_t seed)
        {
            for (auto& word : state)
            {
                seed += 0x9e3779b97f4a7c15ull;
                std::uint64_t z = seed;
                z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
                z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
                word = z ^ (z >> 31);
            }
        }

        std::uint64_t next() noexcept
        {
            const std::uint64_t result = rotl (state[1] * 5, 7) * 9;
            const std::uint64_t t = state[1] << 17;
            state[2] ^= state[0];
            state[3] ^= state[1];
            state[1] ^= state[2];
            state[0] ^= state[3];
            state[2] ^= t;
            state[3] = rotl (state[3], 45);
            return result;
        }

        double uniform() noexcept { return (double) (next() >> 11) * 0x1.0p-53; }
        double uniform (double lo, double hi) noexcept { return lo + (hi - lo) * uniform(); }
        double logUniform (double lo, double hi) noexcept { return lo * std::pow (hi / lo, uniform()); }
        bool chance (double p) noexcept { return uniform() < p; }
        int integer (int lo, int hi) noexcept { return lo + (int) (uniform() * (hi - lo + 1)); } // inclusive
        double bipolar() noexcept { return 2.0 * uniform() - 1.0; }

    private:
        static std::uint64_t rotl (std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }
        std::uint64_t state[4];
    };

    using Buffer = std::vector<float>;

    double dbToGain (double db)
    {
        return std::pow (10.0, db / 20.0);
    }

    float peakOf (const Buffer& b)
    {
        float p = 0.0f;
        for (auto v : b)
            p = std::max (p, std::abs (v));
        return p;
    }

    // Biquad in direct form II transposed; band-pass and high-pass from the RBJ cookbook.
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;

        static Biquad bandPass (double hz, double q, double fs)
        {
            const double w = twoPi * hz / fs, alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
            return {alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0};
        }

        static Biquad highPass (double hz, double fs)
        {
            const double w = twoPi * hz / fs, alpha = std::sin (w) / std::sqrt (2.0), cw = std::cos (w), a0 = 1.0 + alpha;
            return {(1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0};
        }

        double process (double x) noexcept
        {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    struct OnePoleLowPass
    {
        double a = 0.0, y = 0.0;
        OnePoleLowPass (double hz, double fs)
            : a (std::exp (-twoPi * std::min (hz, 0.45 * fs) / fs))
        {
        }
        double process (double x) noexcept { return y = x + a * (y - x); }
    };

    // Short linear fades at both ends so that no event starts or stops with a click.
    void fadeEnds (Buffer& b, double fs, double ms = 3.0)
    {
        const int n = std::min ((int) b.size() / 2, (int) (ms * 0.001 * fs) + 1);
        for (int i = 0; i < n; ++i)
        {
            const float g = (float) i / (float) n;
            b[(size_t) i] *= g;
            b[b.size() - 1 - (size_t) i] *= g;
        }
    }

    // Band-limited sawtooth (polyBLEP).
    struct Saw
    {
        double phase = 0.0;

        double next (double increment) noexcept
        {
            double v = 2.0 * phase - 1.0;
            if (phase < increment)
            {
                const double t = phase / increment;
                v -= t + t - t * t - 1.0;
            }
            else if (phase > 1.0 - increment)
            {
                const double t = (phase - 1.0) / increment;
                v -= t * t + t + t + 1.0;
            }
            phase += increment;
            if (phase >= 1.0)
                phase -= 1.0;
            return v;
        }
    };

    // Sine at a fixed frequency by rotating a unit vector: no sin() per sample. In double the
    // radius drifts by far less than a part in a million over a clip.
    struct Rotor
    {
        double c, s, cw, sw;

        Rotor (double hz, double fs, double phase = 0.0)
            : c (std::cos (phase))
            , s (std::sin (phase))
            , cw (std::cos (twoPi * hz / fs))
            , sw (std::sin (twoPi * hz / fs))
        {
        }

        void advance() noexcept
        {
            const double nc = c * cw - s * sw;
            s = s * cw + c * sw;
            c = nc;
        }

        double sine2() const noexcept { return 2.0 * s * c; } // sin of twice the phase
    };

    //==============================================================================
    // Event generators: each returns an unscaled event of about the given length.

    Buffer pluck (Random& r, double fs, double hz, double seconds)
    {
        Buffer out ((size_t) (seconds * fs));
        const int period = std::max (2, (int) std::lround (fs / hz));
        std::vector<double> line ((size_t) period);
        OnePoleLowPass excite (r.uniform (1500.0, 8000.0), fs);
        for (auto& v : line)
            v = excite.process (r.bipolar());

        // Loss per round trip set for a decay time that shortens with pitch, as on a string.
        const double decaySeconds = r.uniform (0.4, 2.5) * std::sqrt (110.0 / hz);
        const double loss = std::exp (-(double) period / (decaySeconds * fs) * 6.9);
        size_t pos = 0;
        double previous = 0.0;
        for (auto& o : out)
        {
            const double v = line[pos];
            const double averaged = 0.5 * (v + previous) * loss;
            previous = v;
            line[pos] = averaged;
            o = (float) v;
            pos = (pos + 1) % line.size();
        }
        fadeEnds (out, fs);
        return out;
    }

    Buffer bowed (Random& r, double fs, double hz, double seconds)
    {
        Buffer out ((size_t) (seconds * fs));
        Saw saw;
        OnePoleLowPass tone (r.uniform (1500.0, 6000.0), fs), body (r.uniform (2500.0, 9000.0), fs);
        const double attack = r.uniform (0.03, 0.25), release = r.uniform (0.05, 0.2);
        const double vibratoDepth = r.uniform (0.0, 0.006);
        Rotor vibrato (r.uniform (4.5, 6.5), fs, r.uniform (0.0, twoPi));
        for (size_t i = 0; i < out.size(); ++i)
        {
            const double t = (double) i / fs;
            const double env = std::min ({1.0, t / attack, (seconds - t) / release});
            vibrato.advance();
            const double inc = hz * (1.0 + vibratoDepth * vibrato.s) / fs;
            out[i] = (float) (body.process (tone.process (saw.next (inc))) * std::max (env, 0.0));
        }
        return out;
    }

    Buffer chord (Random& r, double fs, double seconds)
    {
        static const int shapes[4][4] = {{0, 4, 7, 12}, {0, 3, 7, 10}, {0, 4, 7, 11}, {0, 5, 7, 12}};
        const auto& shape = shapes[r.integer (0, 3)];
        const double root = 110.0 * std::pow (2.0, r.integer (-5, 14) / 12.0);
        const int notes = r.integer (3, 4);
        const bool plucked = r.chance (0.6);
        Buffer out ((size_t) (seconds * fs), 0.0f);
        for (int k = 0; k < notes; ++k)
        {
            const double hz = root * std::pow (2.0, shape[k] / 12.0);
            // A strum: each string a few milliseconds after the last.
            const size_t delay = plucked ? (size_t) (k * r.uniform (0.003, 0.02) * fs) : 0;
            const double length = seconds - (double) delay / fs;
            auto note = plucked ? pluck (r, fs, hz, length) : bowed (r, fs, hz, length);
            for (size_t i = 0; i < note.size() && i + delay < out.size(); ++i)
                out[i + delay] += note[i];
        }
        return out;
    }

    void addKick (Buffer& out, size_t at, Random& r, double fs, float gain)
    {
        const double decay = r.uniform (0.12, 0.35), low = r.uniform (42.0, 65.0), high = r.uniform (120.0, 220.0);
        double phase = 0.0;
        const size_t n = std::min (out.size() - std::min (at, out.size()), (size_t) (decay * 4.0 * fs));
        for (size_t i = 0; i < n; ++i)
        {
            const double t = (double) i / fs;
            phase += twoPi * (low + (high - low) * std::exp (-t / 0.03)) / fs;
            const double click = t < 0.02 ? 0.3 * std::exp (-t / 0.002) * std::sin (9.0 * phase) : 0.0;
            out[at + i] += gain * (float) ((std::sin (phase) + click) * std::exp (-t / decay) * std::min (1.0, t * 2000.0));
        }
    }

    void addNoiseHit (Buffer& out, size_t at, Random& r, double fs, float gain, double highPassHz, double decay, double toneHz)
    {
        auto hp = Biquad::highPass (highPassHz, fs);
        const size_t n = std::min (out.size() - std::min (at, out.size()), (size_t) (decay * 6.0 * fs));
        for (size_t i = 0; i < n; ++i)
        {
            const double t = (double) i / fs;
            const double tone = toneHz > 0.0 ? 0.5 * std::sin (twoPi * toneHz * t) * std::exp (-t / 0.05) : 0.0;
            out[at + i] += gain * (float) ((hp.process (r.bipolar()) + tone) * std::exp (-t / decay) * std::min (1.0, t * 4000.0));
        }
    }

    Buffer drums (Random& r, double fs, double seconds)
    {
        Buffer out ((size_t) (seconds * fs), 0.0f);
        const double beat = 60.0 / r.uniform (80.0, 170.0) / 2.0; // eighth notes
        const double swing = r.uniform (-0.01, 0.01);
        for (int step = 0; step * beat < seconds; ++step)
        {
            const size_t at = (size_t) ((step * beat + (step % 2) * swing + 0.001) * fs);
            const double accent = r.uniform (0.5, 1.0);
            if (step % 4 == 0 || r.chance (0.15))
                addKick (out, at, r, fs, (float) accent);
            if (step % 4 == 2 || r.chance (0.1))
                addNoiseHit (out, at, r, fs, (float) (0.6 * accent), r.uniform (800.0, 2500.0), r.uniform (0.06, 0.2), r.uniform (160.0, 240.0));
            if (r.chance (0.7))
                addNoiseHit (out, at, r, fs, (float) (0.25 * accent), r.uniform (5000.0, 10000.0), r.uniform (0.01, 0.08), 0.0);
        }
        return out;
    }

    Buffer bassLine (Random& r, double fs, double seconds)
    {
        Buffer out ((size_t) (seconds * fs), 0.0f);
        const double root = r.uniform (36.0, 80.0);
        const bool sawTone = r.chance (0.5);
        static const int steps[6] = {0, 0, 3, 5, 7, 12};
        double t0 = 0.0;
        while (t0 < seconds)
        {
            const double length = std::min (r.uniform (0.1, 0.45), seconds - t0);
            const double hz = root * std::pow (2.0, steps[r.integer (0, 5)] / 12.0);
            const size_t start = (size_t) (t0 * fs), n = (size_t) (length * fs);
            Saw saw;
            OnePoleLowPass lp (r.uniform (250.0, 1200.0), fs);
            Rotor sine (hz, fs);
            const double decay = r.uniform (0.15, 1.0);
            for (size_t i = 0; i < n && start + i < out.size(); ++i)
            {
                const double t = (double) i / fs;
                sine.advance();
                const double v = sawTone ? lp.process (saw.next (hz / fs)) : sine.s + 0.2 * sine.sine2();
                const double env = std::min ({1.0, t / 0.004, (length - t) / 0.01}) * std::exp (-t / decay);
                out[start + i] += (float) (v * std::max (env, 0.0));
            }
            t0 += length + (r.chance (0.3) ? r.uniform (0.0, 0.1) : 0.0);
        }
        return out;
    }

    Buffer noiseBurst (Random& r, double fs, double seconds)
    {
        Buffer out ((size_t) (seconds * fs));
        auto bp = Biquad::bandPass (r.logUniform (80.0, 12000.0), r.uniform (0.4, 5.0), fs);
        const double attack = r.logUniform (0.0005, 0.03), release = r.logUniform (0.005, 0.2);
        for (size_t i = 0; i < out.size(); ++i)
        {
            const double t = (double) i / fs;
            const double env = std::min ({1.0, t / attack, (seconds - t) / release});
            out[i] = (float) (bp.process (r.bipolar()) * std::max (env, 0.0));
        }
        return out;
    }

    Buffer sweep (Random& r, double fs, double seconds)
    {
        Buffer out ((size_t) (seconds * fs));
        double f0 = r.logUniform (20.0, 400.0), f1 = r.logUniform (2000.0, 20000.0);
        if (r.chance (0.3))
            std::swap (f0, f1);
        f1 = std::min (f1, 0.45 * fs);
        // Exponential sweep: the phase increment grows by a constant factor per sample.
        double phase = 0.0, increment = twoPi * f0 / fs;
        const double growth = std::pow (f1 / f0, 1.0 / (double) out.size());
        for (auto& o : out)
        {
            phase += increment;
            increment *= growth;
            o = (float) std::sin (phase);
        }
        fadeEnds (out, fs, 10.0);
        return out;
    }

    // A tone whose level jumps between a few values: the plainest test of attack and release.
    Buffer steppedTone (Random& r, double fs, double seconds)
    {
        Buffer out ((size_t) (seconds * fs));
        const double hz = r.logUniform (60.0, 4000.0);
        const double second = r.chance (0.5) ? r.uniform (0.0, 0.3) : 0.0;
        double level = 1.0;
        Rotor sine (hz, fs);
        size_t nextStep = 0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            if (i == nextStep)
            {
                level = dbToGain (r.uniform (-30.0, 0.0));
                nextStep += (size_t) (r.uniform (0.08, 0.6) * fs);
            }
            sine.advance();
            out[i] = (float) (level * (sine.s + second * sine.sine2()));
        }
        fadeEnds (out, fs, 1.0);
        return out;
    }

    Buffer makeEvent (Random& r, double fs, double seconds)
    {
        switch (r.integer (0, 7))
        {
            case 0:
                return pluck (r, fs, r.logUniform (70.0, 1200.0), seconds);
            case 1:
                return bowed (r, fs, r.logUniform (55.0, 900.0), seconds);
            case 2:
                return chord (r, fs, seconds);
            case 3:
                return drums (r, fs, seconds);
            case 4:
                return bassLine (r, fs, seconds);
            case 5:
                return noiseBurst (r, fs, std::min (seconds, r.logUniform (0.03, 0.6)));
            case 6:
                return sweep (r, fs, seconds);
            default:
                return steppedTone (r, fs, seconds);
        }
    }

    void scale (Buffer& b, float g)
    {
        for (auto& v : b)
            v *= g;
    }

    void addScaled (Buffer& dest, size_t at, const Buffer& event, float gain)
    {
        for (size_t i = 0; i < event.size() && at + i < dest.size(); ++i)
            dest[at + i] += gain * event[i];
    }

    // One clip or stream section: events with peaks spread over the level range, perhaps a level
    // step or ramp, perhaps rescaled to a quiet peak. leadIn is the silence before the first
    // event; the result is length + tail samples long, the tail holding what rings on.
    Buffer makeSection (Random& r, const MaterialOptions& o, size_t length, size_t tail, double leadIn)
    {
        const double fs = o.sampleRate;
        Buffer out (length + tail, 0.0f);
        const int events = r.integer (2, 6);
        const double seconds = (double) length / fs;

        for (int e = 0; e < events; ++e)
        {
            const double onset = leadIn + r.uniform (0.0, 0.85) * std::max (0.0, seconds - leadIn);
            const double duration = r.uniform (0.15, 1.0) * std::max (0.3, seconds - onset + (double) tail / fs);
            auto event = makeEvent (r, fs, duration);
            const float peak = peakOf (event);
            if (peak <= 0.0f)
                continue;
            addScaled (out, (size_t) (onset * fs), event, (float) dbToGain (r.uniform (o.minPeakDb, o.maxPeakDb)) / peak);
        }

        if (r.chance (0.4))
        {
            // A step or a ramp of the whole section's level, up or down by 6 to 24 dB.
            const double change = (r.chance (0.5) ? 1.0 : -1.0) * r.uniform (6.0, 24.0);
            const double at = r.uniform (0.15, 0.8) * seconds;
            const double ramp = r.chance (0.5) ? 0.0 : r.uniform (0.05, 0.6);
            const auto start = (size_t) (at * fs), rampLength = (size_t) (ramp * fs);
            const auto after = (float) dbToGain (change);
            for (size_t i = start; i < out.size(); ++i)
                out[i] *= i - start < rampLength ? (float) dbToGain (change * (double) (i - start) / (double) rampLength) : after;
        }

        const float peak = peakOf (out);
        if (peak > 0.0f)
        {
            if (r.chance (0.25))
                scale (out, (float) dbToGain (r.uniform (-60.0, -24.0)) / peak);
            else if (peak > dbToGain (o.maxPeakDb))
                scale (out, (float) dbToGain (o.maxPeakDb) / peak);
        }
        return out;
    }


    // Adds event at its own peak scaled to peak; scales a buffer to the given peak.
    void addAtPeak (Buffer& dest, size_t at, const Buffer& event, float peak)
    {
        addScaled (dest, at, event, peak / std::max (peakOf (event), 1.0e-6f));
    }

    void normalisePeak (Buffer& b, float peak)
    {
        scale (b, peak / std::max (peakOf (b), 1.0e-6f));
    }

    // Ramp-free level changes cost the detector nothing it would not meet in a mix, but a click
    // teaches nothing: level steps take 0.2 ms.
    double approach (double current, double goal, double step) noexcept
    {
        return current < goal ? std::min (goal, current + step) : std::max (goal, current - step);
    }

    // Tone or band-limited noise bursts of many lengths over a quiet bed, with gaps of many
    // lengths: how long and how hard the voicing held on decides how fast it lets go.
    Buffer burstTrain (Random& r, double fs, size_t length)
    {
        Buffer out (length, 0.0f);
        const bool noise = r.chance (0.3);
        const double hz = r.chance (0.3) ? 1000.0 : r.logUniform (150.0, 4000.0);
        Rotor sine (hz, fs, r.uniform (0.0, twoPi));
        auto band = Biquad::bandPass (hz, 1.5, fs);
        const double bed = r.chance (0.25) ? 0.0 : dbToGain (r.uniform (-46.0, -28.0));
        const double stepPerSample = 1.0 / (0.0002 * fs);

        double gain = 0.0, goal = bed;
        size_t next = (size_t) (r.uniform (0.005, 0.2) * fs);
        bool inBurst = false;
        for (size_t i = 0; i < length; ++i)
        {
            if (i == next)
            {
                inBurst = ! inBurst;
                goal = inBurst ? dbToGain (r.uniform (-20.0, 0.0)) : bed;
                next += (size_t) ((inBurst ? r.logUniform (0.01, 1.2) : r.logUniform (0.05, 1.2)) * fs);
            }
            sine.advance();
            const double v = noise ? 3.0 * band.process (r.bipolar()) : sine.s;
            out[i] = (float) (gain * v);
            gain = approach (gain, goal, stepPerSample * std::max (goal, gain));
        }
        return out;
    }

    // A steady tone (now and then two) whose level creeps up or down: the voicing's curve and
    // its harmonics at high level, where programme is sparse.
    Buffer loudTone (Random& r, double fs, size_t length)
    {
        Buffer out (length);
        Rotor first (r.logUniform (40.0, 5000.0), fs, r.uniform (0.0, twoPi));
        Rotor second (r.logUniform (40.0, 5000.0), fs, r.uniform (0.0, twoPi));
        const double mix = r.chance (0.3) ? r.uniform (0.2, 0.5) : 0.0;
        const double fromDb = r.uniform (-30.0, 3.0), toDb = r.uniform (-12.0, 3.0);
        for (size_t i = 0; i < length; ++i)
        {
            first.advance();
            second.advance();
            const double level = dbToGain (fromDb + (toDb - fromDb) * (double) i / (double) length);
            out[i] = (float) (level * ((1.0 - mix) * first.s + mix * second.s));
        }
        fadeEnds (out, fs, 5.0);
        return out;
    }

    // Bass, kick and drums pushed past full scale, with a chord or a sweep now and then: the
    // material that drives the side-chain voicings' make-up gain into the ceiling.
    Buffer loudBassProgramme (Random& r, double fs, size_t length)
    {
        const double seconds = (double) length / fs;
        Buffer out (length, 0.0f);
        addAtPeak (out, 0, bassLine (r, fs, seconds), 1.0f);
        const auto beat = drums (r, fs, seconds); // before the level's draw
        addAtPeak (out, 0, beat, (float) r.uniform (0.3, 0.9));
        if (r.chance (0.5))
        {
            auto extra = r.chance (0.5) ? chord (r, fs, seconds) : sweep (r, fs, seconds);
            const auto level = (float) r.uniform (0.1, 0.5); // drawn in this order on every compiler
            const auto at = (size_t) (r.uniform (0.0, 0.5) * seconds * fs);
            addAtPeak (out, at, extra, level);
        }
        normalisePeak (out, (float) dbToGain (r.uniform (-3.0, 6.0)));
        return out;
    }


    // A bass line alone or under a kick, peaking at -6 to +6 dBFS, with at most faint hats: low
    // programme that a high-passed side chain lets through uncompressed, so the make-up gain
    // drives it into the ceiling.
    Buffer loudBass (Random& r, double fs, size_t length)
    {
        const double seconds = (double) length / fs;
        Buffer out (length, 0.0f);
        addAtPeak (out, 0, bassLine (r, fs, seconds), 1.0f);
        if (r.chance (0.5))
        {
            const double beat = 60.0 / r.uniform (80.0, 170.0);
            for (double t = r.uniform (0.0, beat); t < seconds; t += beat)
                addKick (out, (size_t) (t * fs), r, fs, (float) r.uniform (0.4, 1.0));
        }
        if (r.chance (0.3))
            for (double t = 0.001; t < seconds; t += r.uniform (0.1, 0.3))
                addNoiseHit (out, (size_t) (t * fs), r, fs, (float) dbToGain (r.uniform (-40.0, -25.0)), 6000.0, 0.02, 0.0);
        normalisePeak (out, (float) dbToGain (r.uniform (-6.0, 6.0)));
        return out;
    }

    // Loud entries from silence: each event starts after enough silence for the detector to
    // let go completely, peaks at -3 to +6 dBFS and brings its low end first (a bass note or a
    // kick, its highs 5 to 40 ms later), so a side chain that ignores the lows passes the onset
    // at full make-up into the ceiling before it compresses.
    Buffer loudEntries (Random& r, double fs, size_t length)
    {
        const double seconds = (double) length / fs;
        Buffer out (length, 0.0f);
        double t = r.uniform (0.05, 0.3);
        while (t < seconds - 0.2)
        {
            const double hold = r.uniform (0.15, 0.8);
            Buffer event ((size_t) (hold * fs), 0.0f);
            if (r.chance (0.5))
                addAtPeak (event, 0, bassLine (r, fs, hold), 1.0f);
            else
                addKick (event, 0, r, fs, 1.0f);
            const auto highsAt = (size_t) (r.uniform (0.005, 0.04) * fs);
            const auto highs = r.chance (0.5) ? chord (r, fs, hold) : drums (r, fs, hold); // drawn in this order on every compiler
            addAtPeak (event, highsAt, highs, (float) r.uniform (0.1, 0.6));
            fadeEnds (event, fs, 1.0);
            addAtPeak (out, (size_t) (t * fs), event, (float) dbToGain (r.uniform (-3.0, 6.0)));
            t += hold + r.uniform (0.4, 1.0);
        }
        return out;
    }

    // A 1 kHz or band-limited tone held for a short (20 - 80 ms) or a long (0.6 - 1.2 s) time at
    // -12 to 0 dBFS, alternately, each followed by a quiet bed of -40 to -30 dBFS for 0.5 - 0.9 s:
    // the release after a short and after a long hold, which differ by the opto cell's memory.
    // With restedShortHolds every hold is short and 1.3 - 1.7 s of bed follow it, so each starts
    // with the programme history of the compressor nearly forgotten (0.5 s average: 4 % or less
    // left).
    Buffer holdsAndReleases (Random& r, double fs, size_t length, bool restedShortHolds = false)
    {
        Buffer out (length, 0.0f);
        const double hz = r.chance (0.5) ? 1000.0 : r.logUniform (200.0, 3000.0);
        Rotor sine (hz, fs, r.uniform (0.0, twoPi));
        const double stepPerSample = 1.0 / (0.0002 * fs);
        double gain = 0.0, goal = 0.0;
        bool loud = false, shortHold = r.chance (0.5);
        size_t next = (size_t) (r.uniform (0.05, 0.3) * fs);
        double bed = dbToGain (r.uniform (-40.0, -30.0));
        for (size_t i = 0; i < length; ++i)
        {
            if (i == next)
            {
                loud = ! loud;
                if (loud)
                {
                    goal = dbToGain (r.uniform (-12.0, 0.0));
                    next += (size_t) ((shortHold || restedShortHolds ? r.uniform (0.02, 0.08) : r.uniform (0.6, 1.2)) * fs);
                    shortHold = ! shortHold;
                }
                else
                {
                    bed = dbToGain (r.uniform (-40.0, -30.0));
                    goal = bed;
                    next += (size_t) ((restedShortHolds ? r.uniform (1.3, 1.7) : r.uniform (0.5, 0.9)) * fs);
                }
            }
            sine.advance();
            out[i] = (float) (gain * sine.s);
            gain = approach (gain, goal, stepPerSample * std::max (goal, gain));
        }
        return out;
    }

} // namespace

namespace
{
    // count clips of the options' length, clip c made by make (random, c, length).
    template <typename Make>
    std::vector<std::vector<float>> generateClips (Random random, int count, const MaterialOptions& options, Make&& make)
    {
        const auto length = (size_t) std::lround (options.clipSeconds * options.sampleRate);
        std::vector<std::vector<float>> clips;
        clips.reserve ((size_t) std::max (0, count));
        for (int c = 0; c < count; ++c)
            clips.push_back (make (random, c, length));
        return clips;
    }
} // namespace

std::vector<std::vector<float>> makeClips (std::uint64_t seed, int count, const MaterialOptions& options)
{
    return generateClips (Random (seed * 0x2545f4914f6cdd1dull + 1), count, options, [&] (Random& random, int, size_t length) {
        return makeSection (random, options, length, 0, random.uniform (0.005, 0.1));
    });
}

std::vector<std::vector<float>> makeFocusClips (std::uint64_t seed, int count, const MaterialOptions& options)
{
    const double fs = options.sampleRate;
    return generateClips (Random (seed * 0x6a09e667f3bcc909ull + 11), count, options, [fs] (Random& random, int c, size_t length) {
        switch (c % 4)
        {
            case 0:
            case 1:
                return burstTrain (random, fs, length);
            case 2:
                return loudTone (random, fs, length);
            default:
                return loudBassProgramme (random, fs, length);
        }
    });
}

std::vector<std::vector<float>> makeBassClips (std::uint64_t seed, int count, const MaterialOptions& options)
{
    const double fs = options.sampleRate;
    return generateClips (Random (seed * 0xbb67ae8584caa73bull + 13), count, options,
        [fs] (Random& random, int, size_t length) { return loudBass (random, fs, length); });
}

std::vector<std::vector<float>> makeEntryClips (std::uint64_t seed, int count, const MaterialOptions& options)
{
    const double fs = options.sampleRate;
    return generateClips (Random (seed * 0x3c6ef372fe94f82bull + 17), count, options, [fs] (Random& random, int c, size_t length) {
        return c % 2 == 0 ? loudEntries (random, fs, length) : holdsAndReleases (random, fs, length);
    });
}

std::vector<std::vector<float>> makeReleaseClips (std::uint64_t seed, int count, const MaterialOptions& options)
{
    const double fs = options.sampleRate;
    return generateClips (Random (seed * 0x5851f42d4c957f2dull + 29), count, options, [fs] (Random& random, int, size_t length) {
        return holdsAndReleases (random, fs, length, true);
    });
}

std::vector<float> makeStream (std::uint64_t seed, double seconds, const MaterialOptions& options)
{
    Random random (seed * 0x9e3779b97f4a7c15ull + 7);
    const double fs = options.sampleRate;
    const auto total = (size_t) std::lround (seconds * fs);
    const auto tail = (size_t) fs;
    Buffer stream (total + tail, 0.0f);

    // Sections of 1 to 3 s overlap by their ringing tails; now and then a pause lets the
    // voicing release all the way to rest.
    size_t at = 0;
    bool first = true;
    while (at < total)
    {
        const auto length = (size_t) (random.uniform (1.0, 3.0) * fs);
        if (!first && random.chance (0.15))
        {
            at += (size_t) (random.uniform (0.2, 1.0) * fs);
            continue;
        }
        auto section = makeSection (random, options, length, tail, first ? 0.05 : 0.0);
        addScaled (stream, at, section, 1.0f);
        at += length;
        first = false;
    }

    stream.resize (total);

    // Overlapping tails can add up past the top of the range; bend those few peaks back
    // smoothly rather than rescale the whole stream.
    const float limit = (float) dbToGain (options.maxPeakDb);
    for (auto& v : stream)
    {
        const float a = std::abs (v), knee = 0.7f * limit;
        if (a > knee)
            v = std::copysign (knee + (limit - knee) * std::tanh ((a - knee) / (limit - knee)), v);
    }
    return stream;
}

std::vector<float> makeDemoSignal (double sampleRate, double seconds)
{
    // A little groove at 112 bpm: drums, a bass line on the roots and strummed chords over
    // A minor, F, C, G; quiet first bar, full second half, so a voicing is heard working.
    Random r (0x7a5e);
    const double fs = sampleRate;
    Buffer out ((size_t) std::max (0.0, seconds * fs), 0.0f);
    const double beat = 60.0 / 112.0;
    static const double roots[4] = {110.0, 87.307, 130.813, 97.999};
    static const int thirds[4] = {3, 4, 4, 4};

    for (int b = 0; b * beat < seconds; ++b)
    {
        const size_t at = (size_t) (b * beat * fs);
        const int bar = (b / 4) % 4;
        const double section = b < 4 ? 0.3 : (b * beat < seconds / 2 ? 0.6 : 1.0);
        const auto g = (float) (0.25 * section);

        if (b % 2 == 0)
            addKick (out, at, r, fs, g * 1.6f);
        else
            addNoiseHit (out, at, r, fs, g, 1500.0, 0.12, 190.0);
        addNoiseHit (out, at + (size_t) (beat * 0.5 * fs), r, fs, g * 0.3f, 7000.0, 0.03, 0.0);

        auto bass = pluck (r, fs, roots[bar] / 2.0, beat * 0.9);
        addScaled (out, at, bass, g * 0.9f / std::max (peakOf (bass), 1.0e-6f));

        if (b % 2 == 1)
        {
            const int intervals[3] = {0, thirds[bar], 7};
            for (int k = 0; k < 3; ++k)
            {
                const int interval = intervals[k];
                auto note = pluck (r, fs, 2.0 * roots[bar] * std::pow (2.0, interval / 12.0), beat * 1.8);
                addScaled (out, at + (size_t) (k * 0.012 * fs), note, g * 0.35f / std::max (peakOf (note), 1.0e-6f));
            }
        }
    }

    fadeEnds (out, fs, 20.0);
    return out;
}

} // namespace tavo::voicings
