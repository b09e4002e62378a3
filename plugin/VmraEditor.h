// Base of the product's editor as the instance sees it, whatever the format:
// it opens inside a parent window the host gives (an X11 window id), closes,
// idles on the host's GUI thread and hears of parameter changes through
// setParameter. The instance owns its editor.
#pragma once

class VmraAuBase;

class VmraEditor
{
public:
    explicit VmraEditor(VmraAuBase* unit) : m_unit(unit) {}
    virtual ~VmraEditor() = default;
    VmraEditor(const VmraEditor&) = delete;
    VmraEditor& operator=(const VmraEditor&) = delete;

    VmraAuBase* GetUnit() const { return m_unit; }

    // The editor's size in pixels: the open window's, or the next open's.
    virtual bool GetSize(int& width, int& height) = 0;
    // Opens inside the parent window; true when a window is open.
    virtual bool open(void* parentWindow)
    {
        m_parentWindow = parentWindow;
        return true;
    }
    virtual void close() { m_parentWindow = nullptr; }
    virtual bool isOpen() const { return m_parentWindow != nullptr; }
    virtual void idle() {}

    // A parameter changed to the plain value; any thread, never blocks.
    virtual void setParameter(int, float) {}

protected:
    VmraAuBase* m_unit;
    void* m_parentWindow = nullptr;
};
