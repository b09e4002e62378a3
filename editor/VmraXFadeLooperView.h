// The plug-in's editor window: titled groups of knobs and sliders bound to
// the 88 parameters, the waveform of the loaded sample under the four loop
// sliders, the sample-name line, the sample buttons (load, previous, next
// and, in the effect, save), the preferences button and the calibration
// display showing the loop time.
//
// Threads: the host's GUI thread, except setParameter (any thread, through
// VL::Editor) and the property listener, which the engine may call from the
// audio thread: it only raises a flag that idle() acts on.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "editor/Editor.h"
#include "gui/Manager.h"

class VmraAuBase;
class SampleDialogs;
class PrefsDialog;
class ViewMessages;

namespace VL
{
class Button;
class NamedGroup;
class WaveformDisplay;
class CalibrationDisplay;
class OrvoButton;
class OrvoKnob;
} // namespace VL

class VmraXFadeLooperView : public VL::Editor, private VL::DropTarget
{
public:
    static constexpr int kWidth = 828;
    static constexpr int kHeight = 490;

    explicit VmraXFadeLooperView(VmraAuBase* unit);
    ~VmraXFadeLooperView() override;

    bool open(void* window) override;
    void close() override;
    void idle() override;
    void setParameter(int index, float value) override;
    void CreateUI(float x, float y) override;
    void UIBuilt() override;

    // The layout is built in code: no element comes from a script.
    VL::UIElement* CreateKnob(lua_State*, int, const char*, float, float, float) override { return nullptr; }
    VL::UIElement* CreateSlider(lua_State*, int, int, float, float, float, float, VL::Slider::Orientation) override
    {
        return nullptr;
    }
    VL::UIElement* CreateButton(lua_State*, int, const char*, VL::Button::Callback, void*, float, float, float,
                                float, int) override
    {
        return nullptr;
    }
    VL::UIElement* CreateLuaButton(lua_State*, int, const char*, VL::Button::Callback, void*, float, float, float,
                                   float, int, VL::StatefulButton::Type) override
    {
        return nullptr;
    }
    VL::UIElement* CreateDropDown(lua_State*, int, float, float, float, float) override { return nullptr; }

    // Button procedures; the reference is the view.
    static void LoadSampleButtonProc(VL::Button* button, void* view);
    static void SaveSampleButtonProc(VL::Button* button, void* view);
    static void NextSampleButtonProc(VL::Button* button, void* view);
    static void PrevSampleButtonProc(VL::Button* button, void* view);
    static void AboutButtonProc(VL::Button* button, void* view);

    // Registered with the plug-in for the sample path and length; may run on
    // any thread.
    static void PropertyListenerCB(void* view, VmraAuBase* unit, unsigned long property, unsigned long scope,
                                   unsigned long element);
    // GUI thread: the name line from the sample path, rate and length, then
    // the loop time. Does nothing while the window is closed.
    void PropertyListener(unsigned long property);
    // GUI thread: the loop time from the loop points, crossfade, root note,
    // fine tune and calibration note.
    void UpdateGuiLoopTime();

    // GUI thread. A message for the user: shown inside the open window
    // until dismissed (a click or Return), and always written to standard
    // error.
    void Alert(const std::string& text, const std::string& explanation = std::string());
    // Asks inside the open window and calls answer with true for OK, false
    // for Cancel (and at once with false when no window is open). Return
    // chooses the default button.
    void Confirm(const std::string& text, const std::string& explanation, bool okIsDefault,
                 std::function<void(bool)> answer);

    VmraAuBase* Unit() const { return m_unit; }
    // The plug-in's sample path (empty when none).
    std::string SamplePath() const;
    bool CanRecord() const { return m_canRecord; }
    float LoopTime() const;
    const std::string& SampleName() const { return m_sampleName; }
    SampleDialogs& Samples() { return *m_samples; }
    PrefsDialog& Prefs() { return *m_prefs; }
    ViewMessages& Messages();

    // Elements of the open window (null while closed), for the tests.
    struct Elements
    {
        VL::NamedGroup* groups[17] = {};
        int groupCount = 0;
        VL::WaveformDisplay* waveform = nullptr;
        VL::CalibrationDisplay* calibration = nullptr;
        VL::OrvoButton* load = nullptr;
        VL::OrvoButton* prev = nullptr;
        VL::OrvoButton* next = nullptr;
        VL::OrvoButton* save = nullptr;
        VL::OrvoButton* prefs = nullptr;
        int sampleNameIndex = -1;
        float buttonsY = 0; // BY: the Load Sample button's y
    };
    const Elements& GetElements() const { return m_elements; }
    VL::NamedGroup* FindGroup(const char* title) const;

private:
    // Files dragged over the window light the waveform's frame; a dropped
    // one loads as if chosen with Load Sample.
    void FilesOver(bool over) override;
    void FilesDropped(const char* uriList) override;
    // Render task: a digest of what the window shows of the engine (play
    // heads, tempo, the buffer and its overview) and the loop time.
    uint64_t SceneDigest() const;

    bool m_canRecord = false;
    float m_loopTime = 0;
    std::string m_sampleName;
    Elements m_elements;
    bool m_listening = false; // the property listeners are registered
    std::atomic<bool> m_windowOpen{false};
    // Raised by the property listener on any thread; idle() refreshes.
    std::atomic<bool> m_sampleChanged{false};
    std::unique_ptr<SampleDialogs> m_samples;
    std::unique_ptr<PrefsDialog> m_prefs;
    std::unique_ptr<ViewMessages> m_messages;
};
