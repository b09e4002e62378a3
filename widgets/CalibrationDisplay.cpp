/*
 * Formats the host's tempo and time signature, the loop length in seconds and that length as
 * bars:beats:ticks, and draws them from the render task. UpdateTexts compares each input with its
 * cached copy and re-formats and re-measures only the text that changed; Render calls it before
 * every draw.
 */
#include "widgets/CalibrationDisplay.h"

#include <GL/gl.h>

#include <climits>
#include <cmath>
#include <cstdio>

#include "gui/Font.h"
#include "gui/Manager.h"
#include "plugin/DataToGui.h"

namespace VL
{
namespace
{
// Equal, or both not a number (so that such an input is formatted once).
template <typename T> bool same(T a, T b)
{
    // NaN never compares equal to itself, so without the isnan test a NaN input would be
    // re-formatted on every frame.
    return a == b || (std::isnan(a) && std::isnan(b));
}
} // namespace

CalibrationDisplay::CalibrationDisplay(Manager* manager, float x, float y, float width, float height,
                                       const DataToGui* data, const float* loopSeconds)
    : UIElement(manager), m_box(x, y, 0, x + width, y + height, 0), m_data(data), m_loopSeconds(loopSeconds)
{
}

void CalibrationDisplay::ExtendBounds(Bounds& b) const
{
    b.Expand(m_box);
}

bool CalibrationDisplay::ToPosition(double seconds, double tempo, float numerator, int denominator, Position& out)
{
    if (denominator == 0 || !std::isfinite(seconds) || !std::isfinite(tempo) || seconds < 0 || tempo < 0)
        return false;
    // A bar is counted in quarter beats: 4/4 gives 4, 6/8 gives 3 and 7/8 gives 3.5.
    const double bar = 4.0 * static_cast<double>(numerator) / denominator; // beats in a bar
    if (!(bar > 0) || !std::isfinite(bar))
        return false;
    // 2 s at 120 bpm is 4 beats, so in 4/4 the floor gives 1 bar with rest 0, and the result is
    // 1:0:0.
    const double beats = seconds * tempo / 60.0;
    const double wholeBars = std::floor(beats / bar);
    // Checked before the cast, since converting a double at or above INT_MAX to int is undefined.
    if (!(wholeBars < static_cast<double>(INT_MAX)))
        return false;
    int bars = static_cast<int>(wholeBars);
    double rest = beats - bar * bars;
    // Floating error in beats - bar * bars can leave a tiny negative rest; it is clamped so the
    // beat never goes below 0.
    if (rest < 0)
        rest = 0;
    int beat = static_cast<int>(rest);
    int ticks = static_cast<int>((rest - beat) * kTicksPerBeat + 0.5);
    // A rest such as 3.9999 in 4/4 has ticks that round to 480, which become beat 4 and 0 ticks;
    // the test below then sees 4 * 480 >= 1920 and carries that into the next bar.
    if (ticks >= kTicksPerBeat)
    {
        ticks = 0;
        ++beat;
    }
    // Rounding up to the bar's length (a whole beat in 4/4, 3/4 or 6/8, half
    // a beat in 7/8) starts the next bar.
    const long barTicks = std::lround(bar * kTicksPerBeat);
    if (static_cast<long>(beat) * kTicksPerBeat + ticks >= barTicks && bars < INT_MAX)
    {
        ++bars;
        beat = 0;
        ticks = 0;
    }
    out = Position{bars, beat, ticks};
    return true;
}

bool CalibrationDisplay::UpdateTexts(const Font* font) const
{
    // Without the engine's record the tempo and signature read as 0 and 0/0; without a loop length
    // the seconds read as 0.
    const double tempo = m_data ? Observe(m_data->tempo) : 0.0;
    const float numerator = m_data ? Observe(m_data->timeSigNumerator) : 0.0f;
    const int denominator = m_data ? Observe(m_data->timeSigDenominator) : 0;
    const float loop = m_loopSeconds ? Observe(*m_loopSeconds) : 0.0f;
    bool changed = false;
    if (!same(tempo, m_cachedTempo))
    {
        m_cachedTempo = tempo;
        snprintf(m_tempoText, sizeof m_tempoText, "%6.2fbpm", tempo);
        m_widths[0] = font ? font->GetStringWidth(m_tempoText) : 0;
        changed = true;
    }
    if (!same(numerator, m_cachedNumerator) || denominator != m_cachedDenominator)
    {
        m_cachedNumerator = numerator;
        m_cachedDenominator = denominator;
        snprintf(m_signatureText, sizeof m_signatureText, "%4.f/%d", static_cast<double>(numerator), denominator);
        m_widths[1] = font ? font->GetStringWidth(m_signatureText) : 0;
        changed = true;
    }
    if (!same(loop, m_cachedLoop))
    {
        m_cachedLoop = loop;
        snprintf(m_secondsText, sizeof m_secondsText, "%7.3fs", static_cast<double>(loop));
        m_widths[2] = font ? font->GetStringWidth(m_secondsText) : 0;
        changed = true;
    }
    // The position depends on three of the inputs, so it is recomputed whenever any text changed;
    // with a denominator of 0 it keeps its previous text.
    if (changed && m_cachedDenominator != 0)
    {
        Position p;
        if (ToPosition(m_cachedLoop, m_cachedTempo, m_cachedNumerator, m_cachedDenominator, p))
            snprintf(m_positionText, sizeof m_positionText, "%4d:%2d:%3d", p.bars, p.beat, p.ticks);
        else
            m_positionText[0] = 0;
        m_widths[3] = font ? font->GetStringWidth(m_positionText) : 0;
    }
    if (changed)
        ++m_formats;
    return changed;
}

void CalibrationDisplay::Render() const
{
    const Font* font = m_manager ? m_manager->MainFont() : nullptr;
    if (!font || !IsVisible())
        return;
    // Measures with the same font that draws, so m_widths[0] is the right offset for the
    // signature.
    UpdateTexts(font);
    // Three lines half a line height apart fit the display's box: the
    // font's line height spans its tallest glyphs, far more than a line of
    // these digits needs.
    const float L = 0.5f * font->LineHeight();
    glColor3f(0.5f, 0.5f, 0.5f);
    font->Draw(m_positionText, m_box.minX, m_box.minY);
    font->Draw(m_secondsText, m_box.minX, m_box.minY + L);
    font->Draw(m_tempoText, m_box.minX, m_box.minY + 2 * L);
    // Drawn on the tempo's line, directly after it, offset by the tempo text's measured width.
    font->Draw(m_signatureText, m_box.minX + m_widths[0], m_box.minY + 2 * L);
}
} // namespace VL
