#pragma once

// A point in an image plane: x is the column, y the row.
struct ClVector
{
    double x = 0.0;
    double y = 0.0;
};
