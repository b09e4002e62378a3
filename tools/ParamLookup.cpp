/*
 * Turns command-line text into parameter indices and 0...1 values using the astParamInfos table.
 * FindParamIndex resolves a name or an index, and ParsePlainValue reads a strict number.
 * ParseParamAssignment chains the two on the text around the first '=' and maps the number through
 * AUParameterValueToLinear. ParamAssignmentWarning adds remarks that do not stop the assignment.
 * Each failure returns -1 or false, with a message built from the table and DescribeParam when the
 * error pointer is not null.
 */
#include "tools/ParamLookup.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "plugin/ParameterValues.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
// What a host that reads names through effGetParamName sees of each name.
constexpr size_t kHostNameLength = 15;

// Strips leading, then trailing whitespace; for example "  Dry " becomes "Dry", and all-blank text
// becomes empty.
std::string trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An optional sign followed by digits only.
bool looksLikeInteger(const std::string& text)
{
    // After an optional sign at least one digit must follow: "-" and "" are refused, while "+3"
    // and "007" pass.
    size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// %g keeps ranges short in messages: 2.0 prints as "2", 0.5 as "0.5".
std::string formatNumber(float value)
{
    char text[32];
    snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}
} // namespace

int FindParamIndex(const std::string& text, std::string* error)
{
    const std::string name = trim(text);
    if (name.empty())
    {
        if (error)
            *error = "no parameter name or index given";
        return -1;
    }
    // Text made only of digits is always read as an index, never as a name.
    if (looksLikeInteger(name))
    {
        // errno is cleared so that an ERANGE from strtol, as for a twenty-digit index, is reported
        // as out of range.
        errno = 0;
        long index = std::strtol(name.c_str(), nullptr, 10);
        if (errno == 0 && IsValidParamIndex(index))
            return static_cast<int>(index);
        if (error)
            *error = "parameter index " + name + " is out of range 0..." + std::to_string(kNumParams - 1);
        return -1;
    }

    // Three lists: exact matches, names equal only without case, and short forms. An exact name
    // can also land among the short forms.
    std::vector<int> exact;
    std::vector<int> caseless;
    std::vector<int> shortNamed;
    for (int i = 0; i < kNumParams; ++i)
    {
        const std::string full = astParamInfos[i].name;
        if (name == full)
            exact.push_back(i);
        else if (lower(name) == lower(full))
            caseless.push_back(i);
        // The short forms a host shows: the unique short label, and the
        // first 15 bytes of the name where no other name starts the same.
        if (name == ParamShortLabel(i) || (full.size() > kHostNameLength && name == full.substr(0, kHostNameLength)))
            shortNamed.push_back(i);
    }
    // A unique exact name wins whatever else matches; a short form counts only when no exact name
    // matches and only one short form does.
    if (exact.size() == 1)
        return exact[0];
    if (exact.empty() && shortNamed.size() == 1)
        return shortNamed[0];
    if (error)
    {
        // The messages come in order: an ambiguous short form, then a name shared by several
        // indices, then an unknown name.
        if (exact.empty() && shortNamed.size() > 1)
        {
            *error = "parameter name \"" + name + "\" is the start of";
            for (int i : shortNamed)
                *error += std::string(" \"") + astParamInfos[i].name + "\"";
            *error += "; give the full name";
        }
        else if (exact.size() > 1)
        {
            *error = "parameter name \"" + name + "\" is shared by indices";
            for (int i : exact)
                *error += " " + std::to_string(i);
            *error += "; name it by its index";
        }
        else
        {
            *error = "unknown parameter \"" + name + "\"";
            // Only the first name that matches without case is offered as a hint.
            if (!caseless.empty())
                *error += std::string(" (names are case-sensitive: did you mean \"") + astParamInfos[caseless[0]].name +
                          "\"?)";
            else
                *error += " (use a full name as 'orvo-host info' lists it, or an index 0..." +
                          std::to_string(kNumParams - 1) + ")";
        }
    }
    return -1;
}

bool ParsePlainValue(const std::string& text, float* value)
{
    const std::string number = trim(text);
    if (number.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    // strtod must use up the whole trimmed text, so "1x" or "1 2" fail; isfinite refuses the "inf"
    // and "nan" that strtod accepts.
    double parsed = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || errno == ERANGE || !std::isfinite(parsed))
        return false;
    // A finite double can still overflow a float: 1e300 becomes infinity and is refused here.
    float result = static_cast<float>(parsed);
    if (!std::isfinite(result))
        return false;
    if (value)
        *value = result;
    return true;
}

float PlainToNormalised(int index, float plain)
{
    // Only the parameter ID is set, to the index, which is what identifies the parameter to
    // AUParameterValueToLinear.
    AudioUnitParameter p = {nullptr, static_cast<AudioUnitParameterID>(index), 0, 0};
    return AUParameterValueToLinear(plain, &p);
}

bool IsPlainInRange(int index, float plain)
{
    const ParamInfo& info = astParamInfos[index];
    // Both bounds count as inside the range.
    return plain >= info.min && plain <= info.max;
}

std::string DescribeParam(int index)
{
    const ParamInfo& info = astParamInfos[index];
    return std::string(info.name) + " (" + std::to_string(index) + ", " + formatNumber(info.min) + "..." +
           formatNumber(info.max) + ")";
}

bool ParseParamAssignment(const std::string& text, ParamAssignment* out, std::string* error)
{
    // The split is at the first '='; any later '=' stays in the value text, which then fails as
    // not a number.
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
    {
        if (error)
            *error = "\"" + text + "\" is not NAME=VALUE or INDEX=VALUE";
        return false;
    }
    // The message goes to a local string first, so FindParamIndex gets a target even when error is
    // null.
    std::string why;
    const int index = FindParamIndex(text.substr(0, equals), &why);
    if (index < 0)
    {
        if (error)
            *error = why;
        return false;
    }
    const std::string valueText = text.substr(equals + 1);
    float plain = 0.0f;
    if (!ParsePlainValue(valueText, &plain))
    {
        if (error)
            *error = "value \"" + trim(valueText) + "\" for " + DescribeParam(index) + " is not a number";
        return false;
    }
    // A frequency at or below 0 Hz has no place on the logarithmic scale.
    const float normalised = PlainToNormalised(index, plain);
    // A value with no finite 0...1 value is refused rather than passed on as infinity or NaN.
    if (!std::isfinite(normalised))
    {
        if (error)
            *error = "value " + formatNumber(plain) + " for " + DescribeParam(index) + " has no 0...1 equivalent";
        return false;
    }
    // A null out only checks the text.
    if (out)
    {
        out->index = index;
        out->plain = plain;
        out->normalised = normalised;
    }
    return true;
}

std::string ParamAssignmentWarning(const ParamAssignment& assignment)
{
    // An unused slot is reported before the range check, so it gets only that warning.
    if (!IsParameterUsed(assignment.index))
        return "parameter " + std::to_string(assignment.index) + " is an unused slot; the plug-in ignores it";
    if (!IsPlainInRange(assignment.index, assignment.plain))
        return formatNumber(assignment.plain) + " is outside the range of " + DescribeParam(assignment.index) +
               "; the plug-in keeps the nearest value in range";
    return std::string();
}
