"""The TypedDicts of the library's JSON results (see _types)."""

from ._types import *  # noqa: F401,F403
from ._types import __all__  # noqa: F401
