/*
 * Sorts the exception in flight into a CaughtFailure and turns a CaughtFailure into an entry
 * point's error text. classifyCurrentException rethrows and tries its catch clauses in order, and
 * the first match decides the kind; entryPointText then formats by kind.
 */
#include "platform/entry_point.h"

#include <exception>

#include "platform/com/hresult_exception.h"
#include "platform/crash/crash_reporter.h"
#include "platform/crash/se_translator.h"

namespace korvala::platform {

CaughtFailure classifyCurrentException() {
    CaughtFailure f;
    try {
        // Rethrowing needs an exception being handled; with none, std::terminate is called.
        throw;
    } catch (const se_translator::exception& e) {
        // The fault goes to topLevelFilter before any field is copied.
        topLevelFilter(e.pointers());
        f.kind = CaughtFailure::Kind::Translated;
        f.exceptionCode = e.code();
        f.typeName = e.type_name();
        f.message = se_translator::name_of(e.code());
    } catch (const HResultException& e) {
        f.kind = CaughtFailure::Kind::HResult;
        f.code = e.code();
        f.hresultText = e.text();
        f.message = e.description();
        f.title = e.title();
    } catch (const std::exception& e) {
        f.kind = CaughtFailure::Kind::Standard;
        f.message = e.what();
    } catch (const char* text) {
        f.kind = CaughtFailure::Kind::Text;
        // A thrown null pointer gives an empty message.
        f.message = text ? text : "";
    } catch (const std::string& text) {
        f.kind = CaughtFailure::Kind::Text;
        f.message = text;
    } catch (...) {
        f.kind = CaughtFailure::Kind::Unknown;
    }
    return f;
}

std::string entryPointText(std::string_view method, const CaughtFailure& failure) {
    std::string m(method);
    switch (failure.kind) {
        case CaughtFailure::Kind::Standard:
            return m + "(): std::exception:\n" + failure.message;
        case CaughtFailure::Kind::Translated:
            return m + "(): se_translator::exception:\n" + failure.message;
        case CaughtFailure::Kind::HResult:
            return "HRESULT( " + failure.hresultText + " ) in " + m;
        case CaughtFailure::Kind::Text:
        case CaughtFailure::Kind::Unknown:
            // Text and Unknown share the fallback, so a thrown string's message does not appear in
            // the result.
            break;
    }
    return m + ": unknown exception";
}

}  // namespace korvala::platform
