// The host's tempo and time signature, the loop's length in seconds and
// that length in bars, beats and ticks (480 to the beat), as four short
// lines in the main font. The texts are formatted and measured again only
// when their inputs change.
//
// Threads: the render task reads the engine's record (written by the audio
// thread) and the loop length (written by the editor with Publish) with
// relaxed atomic loads; the texts and caches are the render task's.
#pragma once

#include <limits>
#include <string>

#include "gui/UIElement.h"

struct DataToGui;

namespace VL
{
class CalibrationDisplay : public UIElement
{
public:
    static constexpr int kTicksPerBeat = 480;

    CalibrationDisplay(Manager* manager, float x, float y, float width, float height, const DataToGui* data,
                       const float* loopSeconds);

    // Render task; needs the main font, draws nothing without one.
    void Render() const override;
    void ExtendBounds(Bounds& b) const override;

    // Brings the texts up to date with the inputs, measuring new ones with
    // font (when there is one). True when any text changed.
    bool UpdateTexts(const Font* font) const;

    struct Position
    {
        int bars, beat, ticks;
    };
    // A length in seconds at a tempo as whole bars, the beat in the bar and
    // ticks, rounded to the nearest tick. A bar holds 4 x numerator /
    // denominator beats; a length that rounds up to a whole bar carries into
    // the next one. False (position unchanged) for inputs that give no
    // position: a tempo or length that is negative or not finite, a bar of
    // no beats, or more bars than an int holds.
    static bool ToPosition(double seconds, double tempo, float numerator, int denominator, Position& out);

    // The four lines and their widths (render task, or without a window).
    std::string TempoText() const { return m_tempoText; }
    std::string TimeSignatureText() const { return m_signatureText; }
    std::string SecondsText() const { return m_secondsText; }
    std::string PositionText() const { return m_positionText; }
    float TempoWidth() const { return m_widths[0]; }
    // How many times any text was formatted.
    int FormatCount() const { return m_formats; }
    const Bounds& Box() const { return m_box; }

private:
    Bounds m_box;
    const DataToGui* m_data;
    const float* m_loopSeconds;
    // Not a number at first, so that a loop of 0 s is shown as such.
    mutable float m_cachedLoop = std::numeric_limits<float>::quiet_NaN();
    mutable double m_cachedTempo = 0;
    mutable float m_cachedNumerator = 0;
    mutable int m_cachedDenominator = 0;
    mutable char m_tempoText[32] = {};
    mutable char m_signatureText[32] = {};
    mutable char m_secondsText[32] = {};
    mutable char m_positionText[32] = {};
    mutable float m_widths[4] = {0, 0, 0, 0}; // tempo, time signature, seconds, position
    mutable int m_formats = 0;
};
} // namespace VL
