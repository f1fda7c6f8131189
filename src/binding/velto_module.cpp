// The Python module VeltoSDK: its two classes and nothing else.
#include <boost/python.hpp>

#include "binding/velto_classes.h"
#include "binding/velto_integer_arguments.h"

BOOST_PYTHON_MODULE(VeltoSDK) {
    // No docstrings and no generated signatures on the module, its classes or their methods.
    boost::python::docstring_options noDocstrings(false, false, false);
    RegisterIntegerArguments();
    RegisterVeltoSender();
    RegisterVeltoReceiver();
}
