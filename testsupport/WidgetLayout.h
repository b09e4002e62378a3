// A layout of the product's widgets bound to a real plug-in instance, for
// the widget tests, the widget test plug-in and the widget frame benchmark:
// large knobs for parameters of every kind the tests need, the two envelope
// sections, loop sliders over a waveform display, a calibration display and
// a button. The waveform and calibration displays read a record and an
// overview the editor owns, so the tests can set what they show.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "widgets/AdsrGroup.h"
#include "widgets/CalibrationDisplay.h"
#include "gui/Controls.h"
#include "widgets/EnvDisplay.h"
#include "gui/Manager.h"
#include "widgets/OrvoButton.h"
#include "widgets/OrvoKnob.h"
#include "widgets/OrvoKnobRenderer.h"
#include "widgets/OrvoSlider.h"
#include "widgets/WaveformDisplay.h"
#include "plugin/VmraEditor.h"
#include "testsupport/TestLayout.h"
#include "plugin/DataToGui.h"

namespace widgettest
{
constexpr int kEditorWidth = guitest::kEditorWidth;
constexpr int kEditorHeight = guitest::kEditorHeight;
constexpr float kBigKnob = 60;

struct WidgetOptions
{
    std::string fontPath; // empty: Font::DefaultFontPath()
    std::string skin;     // a folder whose knobshader.txt replaces the built-in one
    // The benchmark's window: a knob for every parameter (88 with the two
    // envelope sections), four sliders, the waveform and the calibration
    // display.
    bool full = false;
};

struct WidgetLayout
{
    VL::OrvoKnobRenderer* renderer = nullptr;
    // Big knobs (test layout only).
    VL::OrvoKnob* pulseWidth = nullptr; // 0...1, linear
    VL::OrvoKnob* volume = nullptr;     // 0...2, default 1
    VL::OrvoKnob* filterType = nullptr; // 0...4, not integer-valued
    VL::OrvoKnob* saturation = nullptr; // on/off
    VL::OrvoKnob* bendRange = nullptr;  // relative semitones 0...12
    VL::OrvoKnob* cutoff = nullptr;     // hertz
    std::vector<VL::OrvoKnob*> knobs;   // every knob, in construction order
    VL::AdsrGroup* amplitude = nullptr;
    VL::AdsrGroup* filterEnv = nullptr;
    VL::OrvoSlider* loopStart = nullptr; // horizontal, above the waveform, points down with a drop line
    VL::OrvoSlider* loopEnd = nullptr;   // horizontal, below the waveform, points up
    std::vector<VL::OrvoSlider*> sliders;
    VL::WaveformDisplay* waveform = nullptr;
    VL::CalibrationDisplay* calibration = nullptr;
    VL::OrvoButton* button = nullptr;
    guitest::RenderTaskProbe* probe = nullptr;
};

// What the editor's displays show; the tests write it with Publish.
struct DisplayData
{
    DataToGui data{};
    float overview[4 * VL::WaveformDisplay::kColumns];
    float loopSeconds = 0;
    std::atomic<int> buttonPresses{0};
    DisplayData();
};

WidgetLayout BuildWidgetLayout(VL::Manager* manager, DisplayData* display, const WidgetOptions& options);

// Opens the widget layout in the host's window as the product editor will.
class WidgetEditor : public guitest::LayoutEditor
{
public:
    explicit WidgetEditor(VmraAuBase* unit, WidgetOptions options = WidgetOptions());
    ~WidgetEditor() override;

    const WidgetLayout& GetLayout() const { return m_layout; }
    DisplayData& Display() { return m_display; }

protected:
    void Build(VL::Manager* manager) override { m_layout = BuildWidgetLayout(manager, &m_display, m_options); }
    void Clear() override { m_layout = WidgetLayout(); }

private:
    WidgetOptions m_options;
    WidgetLayout m_layout;
    DisplayData m_display;
};
} // namespace widgettest
