// Messages and questions of the editor window.
#include "editor/VmraXFadeLooperView.h"
#include "platform/Alert.h"

void VmraXFadeLooperView::Alert(const std::string& text, const std::string& explanation)
{
    WriteErrorLine((explanation.empty() ? text : text + " " + explanation).c_str());
}

void VmraXFadeLooperView::Confirm(const std::string& text, const std::string& explanation, bool,
                                  std::function<void(bool)> answer)
{
    Alert(text, explanation);
    if (answer)
        answer(false);
}
