// Python can make an instance of a bound class with `__new__` alone: such an instance has no C++
// object behind it, and pybind11 would hand the bound callables fresh, uninitialised storage.
// A wrapper type that derives from RequiresConstruction gets the caster below, which refuses
// such an instance with TypeError wherever it is converted to the wrapper: as the instance of a
// method or property, and through py::cast (the refinement module finds trees that way).
// Include this header before the wrapper type is first converted anywhere.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

namespace mrv::bindings {

// Empty tag base: it changes neither size nor member layout.
struct RequiresConstruction {};

inline std::string notInitialisedMessage(pybind11::handle instance) {
    const std::string name =
        pybind11::str(pybind11::type::handle_of(instance).attr("__name__")).cast<std::string>();
    return name + " object was not initialised (its __init__ was not called)";
}

}  // namespace mrv::bindings

namespace pybind11::detail {

template <typename T>
class type_caster<T, std::enable_if_t<std::is_base_of_v<mrv::bindings::RequiresConstruction, T>>>
    : public type_caster_base<T> {
public:
    bool load(handle src, bool convert) {
        return this->template load_impl<type_caster>(src, convert);
    }

protected:
    friend class type_caster_generic;

    // Called by load_impl once src is known to be an instance of T; the holder is constructed
    // exactly when __init__ has completed.
    void load_value(value_and_holder&& v_h) {
        if (!v_h.holder_constructed()) {
            throw type_error(mrv::bindings::notInitialisedMessage(
                handle(reinterpret_cast<PyObject*>(v_h.inst))));
        }
        type_caster_base<T>::load_value(std::move(v_h));
    }
};

}  // namespace pybind11::detail
