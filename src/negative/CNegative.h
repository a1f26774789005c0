#pragma once
// Placeholder: the negative converter lands here.
class CNegative {};
