#pragma once
// The one body of the four Python `matches` methods (TypeSchema, TermSchema,
// NodePattern, EdgePattern). Each class gives a Spec:
//   Subject                 what is matched (a type, a term, a node, an edge)
//   names, format           the parameters: subject, context, and constants if taken
//   subject_first           the subject is converted before the constants and
//                           the context (else after them), as the class promises
//   with_constants          whether a `constants` parameter is taken
//   convert(obj)            PyResult<Subject>, raising on failure
//   run(self, subject, context, constants)  the outcome, any error raised
// The context dict is converted by MatchContext (left untouched when anything
// fails) and written back after every completed match.
#include <Python.h>

#include <optional>
#include <utility>

#include "vantrel/python/args.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/python/context_py.hpp"
#include "vantrel/python/schemas_py.hpp"

namespace vantrel::py {

// The outcome of a match with any error raised: an error value by its kind,
// a Python exception as it is.
inline PyResult<bool> as_raised(Result<bool> outcome) { return to_py_result(std::move(outcome)); }
inline PyResult<bool> as_raised(PyResult<bool> outcome) { return outcome; }

template <class Spec>
PyObject* matches_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject *subject_obj, *context_obj = nullptr, *constants_obj = nullptr;
    bool parsed = Spec::with_constants ? parse_arguments(args, kwargs, Spec::format, Spec::names, &subject_obj,
                                                         &context_obj, &constants_obj)
                                       : parse_arguments(args, kwargs, Spec::format, Spec::names, &subject_obj,
                                                         &context_obj);
    if (!parsed) return nullptr;
    std::optional<typename Spec::Subject> subject;
    auto convert_subject = [&] {
      auto converted = Spec::convert(subject_obj);
      if (converted) subject.emplace(std::move(*converted));
      return converted.has_value();
    };
    if (Spec::subject_first && !convert_subject()) return nullptr;
    ConstantsHandle constants;
    if (Spec::with_constants) {
      auto given = constants_argument(constants_obj);
      if (!given) return nullptr;
      constants = std::move(*given);
    }
    auto match = MatchContext::from_argument(context_obj);
    if (!match) return nullptr;
    if (!Spec::subject_first && !convert_subject()) return nullptr;
    static const ConstantsMap no_constants;
    auto matched = Spec::run(self, *subject, match->context(), constants ? *constants : no_constants);
    if (!matched) return nullptr;
    return match->complete(*matched);
  });
}

}  // namespace vantrel::py
