// Classes as values. C++ has no class references, so a family of classes whose classes are passed
// around, compared, asked for their name and parent, made through the value or tested against an
// object gives each class one descriptor: ClassFamily<Root, Args...>::Of<T>().
#pragma once

#include <memory>
#include <type_traits>

namespace core {

// Root is the family's base class; Args are what Create passes on to make an instance. Every class
// of the family declares `using Inherited = <its base>;` and
// `static constexpr wchar_t ClassName[] = L"T...";`. A class is made by `Root::Create<T>(Args...)`
// when the root has such a factory, otherwise by `new T(Args...)`; abstract classes have none.
template <class Root, class... Args>
class ClassFamily {
public:
    struct Info {
        const wchar_t* Name;                        // "TBitmap"
        const Info* Parent;                         // nullptr for Root itself
        std::unique_ptr<Root> (*Create)(Args...);  // nullptr for abstract classes
        bool (*IsInstance)(const Root* Object);     // Object is of this class or a descendant
    };
    using Class = const Info*;  // nullptr = no class

    // The one descriptor of T.
    template <class T>
    static Class Of() {
        static_assert(std::is_base_of_v<Root, T>, "a class of this family derives from its root");
        static const Info info{T::ClassName, ParentOf<T>(), FactoryOf<T>(), &IsInstanceOf<T>};
        return &info;
    }

    // True when C is Base or descends from it; false when either is nullptr.
    static bool InheritsFrom(Class C, Class Base) noexcept {
        if (!Base) return false;
        for (; C; C = C->Parent)
            if (C == Base) return true;
        return false;
    }

private:
    template <class T>
    static Class ParentOf() {
        if constexpr (std::is_same_v<T, Root>) {
            return nullptr;
        } else {
            using P = typename T::Inherited;
            static_assert(std::is_base_of_v<P, T> && !std::is_same_v<P, T>, "Inherited must name the base class");
            return Of<P>();
        }
    }
    template <class T>
    static std::unique_ptr<Root> Make(Args... args) {
        if constexpr (requires { Root::template Create<T>(args...); }) {
            return Root::template Create<T>(args...);
        } else {
            return std::make_unique<T>(args...);
        }
    }
    template <class T>
    static auto FactoryOf() -> std::unique_ptr<Root> (*)(Args...) {
        if constexpr (std::is_abstract_v<T>) {
            return nullptr;
        } else {
            return &Make<T>;
        }
    }
    template <class T>
    static bool IsInstanceOf(const Root* Object) {
        return dynamic_cast<const T*>(Object) != nullptr;
    }
};

}  // namespace core
