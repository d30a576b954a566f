import { createRoot } from "react-dom/client";
import { Dashboard } from "./components/Dashboard";
import "./index.css";

createRoot(document.getElementById("root")!).render(<Dashboard />);
