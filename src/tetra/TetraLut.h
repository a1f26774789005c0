#pragma once
// Placeholder: the tetrahedral table lands here.
class TetraLut {};
